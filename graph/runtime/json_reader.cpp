#include "graph/runtime/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>
#include <fmt/format.h>

#include <iterator>
#include <vector>

#include "pkg/log/log.h"

namespace graph::runtime {
namespace bjson = boost::json;

namespace {

// Builds JsonValues from the parser's events. Scalars are pushed on a value stack; the end
// of an array or object takes its last n entries off the stack (and n keys off the key
// stack) and pushes the container in their place.
class Builder {
 public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  bool on_document_begin(bjson::error_code&) { return true; }
  bool on_document_end(bjson::error_code&) { return true; }
  bool on_array_begin(bjson::error_code&) { return true; }
  bool on_object_begin(bjson::error_code&) { return true; }

  bool on_array_end(std::size_t n, bjson::error_code&) {
    auto first = values_.end() - static_cast<std::ptrdiff_t>(n);
    std::vector<JsonValue> elements(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.erase(first, values_.end());
    values_.push_back(JsonValue::array(std::move(elements)));
    return true;
  }

  bool on_object_end(std::size_t n, bjson::error_code&) {
    std::vector<JsonMember> members;
    members.reserve(n);
    const std::size_t v0 = values_.size() - n, k0 = keys_.size() - n;
    for (std::size_t i = 0; i < n; ++i) {
      members.push_back(JsonMember{std::move(keys_[k0 + i]), std::move(values_[v0 + i])});
    }
    values_.resize(v0);
    keys_.resize(k0);
    values_.push_back(JsonValue::object(std::move(members)));
    return true;
  }

  bool on_string_part(bjson::string_view s, std::size_t, bjson::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bjson::string_view s, std::size_t, bjson::error_code&) {
    values_.push_back(JsonValue::string(finish(s)));
    return true;
  }
  bool on_key_part(bjson::string_view s, std::size_t, bjson::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bjson::string_view s, std::size_t, bjson::error_code&) {
    keys_.push_back(finish(s));
    return true;
  }

  // Only the literal text of a number is kept; the converted value is ignored.
  bool on_number_part(bjson::string_view s, bjson::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, bjson::string_view s, bjson::error_code&) { return number(s); }
  bool on_uint64(std::uint64_t, bjson::string_view s, bjson::error_code&) { return number(s); }
  bool on_double(double, bjson::string_view s, bjson::error_code&) { return number(s); }

  bool on_bool(bool b, bjson::error_code&) {
    values_.push_back(JsonValue::boolean(b));
    return true;
  }
  bool on_null(bjson::error_code&) {
    values_.push_back(JsonValue());
    return true;
  }
  // Comments are not allowed by the options; these are never called.
  bool on_comment_part(bjson::string_view, bjson::error_code&) { return true; }
  bool on_comment(bjson::string_view, bjson::error_code&) { return true; }

  JsonValue result() { return values_.empty() ? JsonValue() : std::move(values_.back()); }

 private:
  // The whole text of a string, key or number whose last piece is `s`.
  std::string finish(bjson::string_view s) {
    if (part_.empty()) return std::string(s.data(), s.size());
    part_.append(s.data(), s.size());
    std::string whole = std::move(part_);
    part_.clear();
    return whole;
  }
  bool number(bjson::string_view s) {
    values_.push_back(JsonValue::number(finish(s)));
    return true;
  }

  std::vector<JsonValue> values_;
  std::vector<std::string> keys_;
  std::string part_;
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
  bjson::basic_parser<Builder> parser(options);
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
