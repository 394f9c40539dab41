/*
 * Appends JSON text to one string and places separators from two flags: needComma_ says that
 * something precedes at this level, and afterKey_ says that a key has just been written. Value
 * functions pass through beforeValue(), which reads and updates both flags and may report new text
 * to the budget. counted_ marks how far the text has been reported, so join() and rollback() must
 * keep it in step with the string.
 */
#include "graph/runtime/json_writer.h"

#include <array>
#include <charconv>

namespace graph::runtime {
namespace {

// For every byte: 0 copy unchanged, otherwise the escape's second character ('u' for the
// \u00XX form).
constexpr std::array<char, 256> makeEscapeTable() {
  std::array<char, 256> t{};
  // This range comes first because tab, line feed and carriage return lie in it and get their
  // short escapes below.
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['"'] = '"';
  t['\\'] = '\\';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\r'] = 'r';
  return t;
}

constexpr std::array<char, 256> kEscape = makeEscapeTable();

}  // namespace

void JsonWriter::appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char e = kEscape[c];
    if (e == 0) continue;
    // Copies the plain bytes before the escaped one in one append. For a"b the run "a" is copied,
    // then the escape, and the final append after the loop copies "b".
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (e == 'u') {
      const char seq[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(seq, 6);
    } else {
      const char seq[2] = {'\\', e};
      out.append(seq, 2);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

std::string JsonWriter::quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

void JsonWriter::beginObject() {
  beforeValue();
  out_.push_back('{');
  ++depth_;
  // The first member must have no comma. The parent's state needs no stack, because closing this
  // object sets the flag to true again.
  needComma_ = false;
}

void JsonWriter::endObject() {
  out_.push_back('}');
  --depth_;
  needComma_ = true;
  afterKey_ = false;
}

void JsonWriter::beginArray() {
  beforeValue();
  out_.push_back('[');
  ++depth_;
  needComma_ = false;
}

void JsonWriter::endArray() {
  out_.push_back(']');
  --depth_;
  needComma_ = true;
  afterKey_ = false;
}

void JsonWriter::key(std::string_view name) {
  account();
  if (needComma_) out_.push_back(',');
  appendQuoted(out_, name);
  out_.push_back(':');
  // Set for the member after this one; afterKey_ keeps the comma away from this key's own value.
  needComma_ = true;
  afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  appendQuoted(out_, text);
}

void JsonWriter::int64(std::int64_t value) {
  beforeValue();
  // The longest value, -9223372036854775808, has 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void JsonWriter::uint64(std::uint64_t value) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void JsonWriter::number(std::string_view literal) {
  beforeValue();
  out_.append(literal);
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_.append(value ? "true" : "false");
}

void JsonWriter::null() {
  beforeValue();
  out_.append("null");
}

void JsonWriter::raw(std::string_view json) {
  beforeValue();
  out_.append(json);
}

void JsonWriter::join(JsonWriter& part) {
  // The part's remaining text is counted first, then this writer's own text with its comma. If 60
  // bytes and a comma are pending here and the part has 50, this writer reports 61, and moving
  // counted_ past the 50 keeps them from being counted twice.
  part.report();
  beforeValue();
  report();
  out_.append(part.text());
  counted_ = out_.size();  // counted where it was written
}

void JsonWriter::report() {
  if (budget_ != nullptr && out_.size() > counted_) budget_->add(out_.size() - counted_);
  counted_ = out_.size();
}

void JsonWriter::value(const JsonValue& v) {
  switch (v.kind()) {
    case JsonKind::Null: null(); return;
    case JsonKind::Bool: boolean(v.asBool()); return;
    case JsonKind::Number: number(v.numberText()); return;
    case JsonKind::String: string(v.asString()); return;
    case JsonKind::Array:
      beginArray();
      for (const auto& e : v.elements()) value(e);
      endArray();
      return;
    case JsonKind::Object:
      beginObject();
      for (const auto& m : v.members()) {
        key(m.key);
        value(m.value);
      }
      endObject();
      return;
  }
}

void JsonWriter::rollback(const Mark& m) {
  // What is taken back stays counted: writing and discarding is work all the same.
  if (budget_ != nullptr) report();
  if (m.offset <= out_.size()) out_.resize(m.offset);
  // Without this, new text would go uncounted until it passed the old length. With 300 bytes
  // reported and a return to 120, counting goes on from 120.
  if (counted_ > out_.size()) counted_ = out_.size();
  depth_ = m.depth;
  needComma_ = m.needComma;
  afterKey_ = m.afterKey;
}

}  // namespace graph::runtime
