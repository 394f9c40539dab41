#include "graph/runtime/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "graph/runtime/json_arena.h"
#include "graph/runtime/json_shape.h"

#include "pkg/log/log.h"

namespace graph::runtime {
namespace bjson = boost::json;

namespace {

// Builds a JsonValue tree in one arena from the parser's events. Each array and object gets
// its final room in the arena when it opens (its size known from containerSizes()), and
// every value is written straight into its place there: nothing is gathered and copied.
class Builder {
 public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  explicit Builder(std::string_view text)
      : sizes_(containerSizes(text)),
        arena_(JsonArena::create(std::clamp<std::size_t>(2 * text.size() + 128, 256, kMostFirstBlock))) {
    arena_->retain();  // the builder's own reference, given up when it goes
  }
  ~Builder() {
    JsonArena::place(root_, JsonArena::null());  // bits only, not a reference
    arena_->release();
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  bool on_document_begin(bjson::error_code&) { return true; }
  bool on_document_end(bjson::error_code&) { return true; }

  bool on_array_begin(bjson::error_code& ec) {
    std::size_t count;
    if (!nextSize(count, ec)) return false;
    open_.push_back(Open{arena_->newArray(count), nullptr, count, 0});
    return true;
  }
  bool on_object_begin(bjson::error_code& ec) {
    std::size_t count;
    if (!nextSize(count, ec)) return false;
    open_.push_back(Open{nullptr, arena_->newObject(count), count, 0});
    return true;
  }

  bool on_array_end(std::size_t n, bjson::error_code& ec) {
    const Open top = open_.back();
    if (n != top.filled || n != top.count) return misshapen(ec);
    open_.pop_back();
    return place(JsonArena::arrayValue(top.array), ec);
  }
  bool on_object_end(std::size_t n, bjson::error_code& ec) {
    const Open top = open_.back();
    if (n != top.filled || n != top.count) return misshapen(ec);
    open_.pop_back();
    arena_->finishObject(top.object, top.filled);
    return place(JsonArena::objectValue(top.object), ec);
  }

  bool on_string_part(bjson::string_view s, std::size_t, bjson::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bjson::string_view s, std::size_t, bjson::error_code& ec) {
    return place(arena_->text(false, finish(s)), ec);
  }
  bool on_key_part(bjson::string_view s, std::size_t, bjson::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bjson::string_view s, std::size_t, bjson::error_code& ec) {
    Open& top = open_.back();
    if (top.filled >= top.count) return misshapen(ec);
    JsonArena::place(top.object->members()[top.filled].key, arena_->text(false, finish(s)));
    return true;
  }

  // Only the literal text of a number is kept; the converted value is ignored.
  bool on_number_part(bjson::string_view s, bjson::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, bjson::string_view s, bjson::error_code& ec) { return number(s, ec); }
  bool on_uint64(std::uint64_t, bjson::string_view s, bjson::error_code& ec) { return number(s, ec); }
  bool on_double(double, bjson::string_view s, bjson::error_code& ec) { return number(s, ec); }

  bool on_bool(bool b, bjson::error_code& ec) { return place(JsonArena::boolean(b), ec); }
  bool on_null(bjson::error_code& ec) { return place(JsonArena::null(), ec); }
  // Comments are not allowed by the options; these are never called.
  bool on_comment_part(bjson::string_view, bjson::error_code&) { return true; }
  bool on_comment(bjson::string_view, bjson::error_code&) { return true; }

  JsonValue result() const { return JsonArena::handle(JsonArena::bitsOf(root_)); }

 private:
  // Containers from this size of text on start with a block of this size and grow.
  static constexpr std::size_t kMostFirstBlock = std::size_t{64} << 10;

  struct Open {
    JsonArrayBody* array;    // an array's room, or
    JsonObjectBody* object;  // an object's
    std::size_t count;
    std::size_t filled;
  };

  bool nextSize(std::size_t& count, bjson::error_code& ec) {
    if (next_ >= sizes_.size()) return misshapen(ec);
    count = sizes_[next_++];
    return true;
  }

  // The text does not have the shape the first pass saw: only an invalid text can do that,
  // and the parser would refuse it further on; refusing it here is as good.
  bool misshapen(bjson::error_code& ec) {
    ec = bjson::error::syntax;
    return false;
  }

  // Writes a finished value into the next place of the innermost open container.
  bool place(const JsonBits& bits, bjson::error_code& ec) {
    if (open_.empty()) {
      JsonArena::place(root_, bits);
      return true;
    }
    Open& top = open_.back();
    if (top.filled >= top.count) return misshapen(ec);
    if (top.array != nullptr) {
      JsonArena::place(top.array->elements()[top.filled++], bits);
    } else {
      JsonArena::place(top.object->members()[top.filled++].value, bits);
    }
    return true;
  }

  // The whole text of a string, key or number whose last piece is `s`.
  std::string_view finish(bjson::string_view s) {
    if (part_.empty()) return {s.data(), s.size()};
    part_.append(s.data(), s.size());
    whole_ = std::move(part_);
    part_.clear();
    return whole_;
  }
  bool number(bjson::string_view s, bjson::error_code& ec) { return place(arena_->text(true, finish(s)), ec); }

  std::vector<std::uint32_t> sizes_;
  std::size_t next_ = 0;
  JsonArena* arena_;
  std::vector<Open> open_;
  JsonValue root_;  // bits only: the arena owns what it points to
  std::string part_;
  std::string whole_;
};

// The length of the valid UTF-8 sequence at s[i] (2 to 4 bytes); 0 when the bytes there are
// not one, with *bad the index of the first byte that does not fit; -1 when the input ends
// inside an otherwise valid beginning.
int utf8Length(std::string_view s, std::size_t i, std::size_t* bad = nullptr) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    if (bad) *bad = i;
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) {
      if (bad) *bad = i + k;
      return 0;
    }
  }
  return len;
}

// The character at s[i] in single quotes, escaped like a quoted text.
std::string quoteChar(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::size_t len = 1;
  if (static_cast<unsigned char>(c) >= 0x80) {
    int n = utf8Length(s, i);
    if (n > 0) len = static_cast<std::size_t>(n);
  }
  std::string q = logging::quote(s.substr(i, len));
  q.front() = '\'';
  q.back() = '\'';
  return q;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Finds the first fault of a text the parser refused and describes it. The parser has
// already decided that the text is not acceptable; this scan only puts the fault into
// words. It returns an empty text when it finds nothing wrong (a limit of the parser
// the scan does not model, such as an exponent too large).
class FaultFinder {
 public:
  explicit FaultFinder(std::string_view s) : s_(s) {}

  std::string find() {
    enum class Want { Value, ValueOrEnd, Key, KeyOrEnd, Colon, AfterValue };
    Want want = Want::Value;
    std::vector<char> open;  // '{' or '[' per open container
    for (;;) {
      while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
      if (i_ == s_.size()) {
        if (want == Want::AfterValue && open.empty()) return {};
        return eof();
      }
      const char c = s_[i_];
      switch (want) {
        case Want::ValueOrEnd:
          if (c == ']') {
            open.pop_back();
            ++i_;
            want = Want::AfterValue;
            continue;
          }
          [[fallthrough]];
        case Want::Value:
          if (c == '{' || c == '[') {
            if (open.size() >= kMaxJsonDepth) return fmt::format("exceeded maximum nesting depth of {}", kMaxJsonDepth);
            open.push_back(c);
            ++i_;
            want = c == '{' ? Want::KeyOrEnd : Want::ValueOrEnd;
            continue;
          }
          if (c == '"') {
            if (auto m = string(); !m.empty()) return m;
          } else if (c == '-' || isDigit(c)) {
            if (auto m = number(); !m.empty()) return m;
          } else if (c == 't' || c == 'f' || c == 'n') {
            if (auto m = literal(c == 't' ? "true" : c == 'f' ? "false" : "null"); !m.empty()) return m;
          } else {
            return invalid("looking for beginning of value");
          }
          want = Want::AfterValue;
          continue;
        case Want::KeyOrEnd:
          if (c == '}') {
            open.pop_back();
            ++i_;
            want = Want::AfterValue;
            continue;
          }
          [[fallthrough]];
        case Want::Key:
          if (c != '"') return invalid("looking for beginning of object key string");
          if (auto m = string(); !m.empty()) return m;
          want = Want::Colon;
          continue;
        case Want::Colon:
          if (c != ':') return invalid("after object key");
          ++i_;
          want = Want::Value;
          continue;
        case Want::AfterValue:
          if (open.empty()) return invalid("after top-level value");
          if (open.back() == '{') {
            if (c == ',') {
              want = Want::Key;
            } else if (c == '}') {
              open.pop_back();
            } else {
              return invalid("after object key:value pair");
            }
          } else {
            if (c == ',') {
              want = Want::Value;
            } else if (c == ']') {
              open.pop_back();
            } else {
              return invalid("after array element");
            }
          }
          ++i_;
          continue;
      }
    }
  }

 private:
  std::string eof() const { return "unexpected end of JSON input"; }
  std::string invalid(std::string_view where) const {
    return fmt::format("invalid character {} {}", quoteChar(s_, i_), where);
  }

  // s_[i_] is the opening quote.
  std::string string() {
    ++i_;
    for (;;) {
      if (i_ >= s_.size()) return eof();
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return eof();
        const char e = s_[i_];
        if (e == 'u') {
          ++i_;
          if (auto m = unicodeEscape(); !m.empty()) return m;
          continue;
        }
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return invalid("in string escape code");
        }
        ++i_;
        continue;
      }
      if (c < 0x20) return invalid("in string literal");
      if (c < 0x80) {
        ++i_;
        continue;
      }
      std::size_t bad = i_;
      const int n = utf8Length(s_, i_, &bad);
      if (n < 0) return eof();
      if (n == 0) {
        return fmt::format("invalid UTF-8 byte 0x{:02x} in string literal", static_cast<unsigned char>(s_[bad]));
      }
      i_ += static_cast<std::size_t>(n);
    }
  }

  // Reads four hexadecimal digits after "\u".
  std::string hex4(unsigned& code) {
    code = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return eof();
      const int h = hexValue(s_[i_]);
      if (h < 0) return invalid("in \\u hexadecimal character escape");
      code = code * 16 + static_cast<unsigned>(h);
      ++i_;
    }
    return {};
  }

  // i_ is just past "\u".
  std::string unicodeEscape() {
    unsigned code;
    if (auto m = hex4(code); !m.empty()) return m;
    const auto lone = [&](unsigned u) { return fmt::format("invalid \\u escape: lone surrogate \\u{:04x}", u); };
    if (code >= 0xDC00 && code <= 0xDFFF) return lone(code);
    if (code < 0xD800 || code > 0xDBFF) return {};
    // A leading surrogate must be followed by the escape of a trailing one.
    if (i_ >= s_.size() || (s_[i_] == '\\' && i_ + 1 >= s_.size())) return eof();
    if (s_[i_] != '\\' || s_[i_ + 1] != 'u') return lone(code);
    i_ += 2;
    unsigned trail;
    if (auto m = hex4(trail); !m.empty()) return m;
    if (trail < 0xDC00 || trail > 0xDFFF) return lone(code);
    return {};
  }

  std::string digits(bool required) {
    if (required) {
      if (i_ >= s_.size()) return eof();
      if (!isDigit(s_[i_])) return invalid("in numeric literal");
    }
    while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    return {};
  }

  std::string number() {
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return eof();
    if (s_[i_] == '0') {
      ++i_;
    } else if (auto m = digits(true); !m.empty()) {
      return m;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (auto m = digits(true); !m.empty()) return m;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (auto m = digits(true); !m.empty()) return m;
    }
    return {};
  }

  std::string literal(std::string_view word) {
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (i_ + k >= s_.size()) return eof();
      if (s_[i_ + k] != word[k]) {
        i_ += k;
        return invalid(fmt::format("in literal {} (expecting '{}')", word, word[k]));
      }
    }
    i_ += word.size();
    return {};
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The message for a text the parser refused with `ec`.
std::string describe(std::string_view text, const bjson::error_code& ec) {
  std::string m = FaultFinder(text).find();
  if (!m.empty()) return m;
  if (ec == bjson::error::exponent_overflow) return "number exponent out of range";
  if (ec == bjson::error::too_deep) return fmt::format("exceeded maximum nesting depth of {}", kMaxJsonDepth);
  return "invalid JSON: " + ec.message();
}

errors::Error wrongType(const JsonValue& v, std::string_view want, std::string_view field) {
  return errors::New(fmt::format("cannot decode {} into {} field \"{}\"", kindName(v.kind()), want, field));
}

}  // namespace

errors::Result<JsonValue> parseJson(std::string_view text) {
  bjson::parse_options options;
  options.max_depth = kMaxJsonDepth;
  bjson::basic_parser<Builder> parser(options, text);
  bjson::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return {JsonValue(), errors::New(describe(text, ec))};
  if (used != text.size()) {
    // Something follows the value.
    return {JsonValue(), errors::New(describe(text, bjson::error::extra_data))};
  }
  return {parser.handler().result(), {}};
}

errors::Result<RequestParams> requestParamsFromJson(const JsonValue& value) {
  RequestParams p;
  if (value.isNull()) return {std::move(p), {}};
  if (!value.isObject()) {
    return {{}, errors::New(fmt::format("cannot decode {} into request parameters object", kindName(value.kind())))};
  }
  struct TextField {
    std::string_view name;
    std::string* out;
  };
  for (const TextField& f : {TextField{"query", &p.query}, TextField{"operationName", &p.operationName}}) {
    const JsonValue* v = value.find(f.name);
    if (v == nullptr || v->isNull()) continue;
    if (!v->isString()) return {{}, wrongType(*v, "string", f.name)};
    *f.out = v->asString();
  }
  struct ObjectField {
    std::string_view name;
    JsonValue* out;
  };
  for (const ObjectField& f : {ObjectField{"variables", &p.variables}, ObjectField{"extensions", &p.extensions}}) {
    const JsonValue* v = value.find(f.name);
    if (v == nullptr || v->isNull()) continue;
    if (!v->isObject()) return {{}, wrongType(*v, "object", f.name)};
    *f.out = *v;
  }
  return {std::move(p), {}};
}

errors::Result<RequestParams> decodeRequestParams(std::string_view text) {
  auto parsed = parseJson(text);
  if (parsed.err) return {{}, parsed.err};
  return requestParamsFromJson(parsed.value);
}

}  // namespace graph::runtime
