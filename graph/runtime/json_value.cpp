/*
 * Implements the 16-byte JSON value: short texts live in the value, while longer texts and
 * non-empty arrays and objects live in an arena that the value points to. The builders choose the
 * form by size, and the readers hide the choice behind kind(), text(), elements() and members().
 * Copying, moving and destroying a handle touch the arena's reference count only when hasBody()
 * says there is an arena behind it. A container is sized, filled and then wrapped into a handle,
 * in that order.
 */
#include "graph/runtime/json_value.h"

#include <algorithm>

#include "graph/runtime/json_arena.h"

namespace graph::runtime {

namespace {

// Gives at() something to refer to when an index is out of range. The static outlives the call, so
// the returned reference does not dangle.
const JsonValue& nullValue() {
  static const JsonValue kNull;
  return kNull;
}

constexpr std::size_t kArenaSlack = 64;

}  // namespace

std::string_view kindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null: return "null";
    case JsonKind::Bool: return "bool";
    case JsonKind::Number: return "number";
    case JsonKind::String: return "string";
    case JsonKind::Array: return "array";
    case JsonKind::Object: return "object";
  }
  // Reached only by a number cast to JsonKind that matches no enumerator.
  return "unknown";
}

// ---- handles: one reference to the arena of the contents, if any --------------------------------

JsonValue::JsonValue(const JsonValue& other) noexcept {
  // Both values now hold the same bits, so an arena body has one more handle and must be counted.
  // Inline values are complete after the copy.
  std::memcpy(raw_, other.raw_, sizeof raw_);
  retain();
}

JsonValue::JsonValue(JsonValue&& other) noexcept {
  std::memcpy(raw_, other.raw_, sizeof raw_);
  // The reference moves along with the bits, so the count stays as it is. The source must become
  // null, or its destructor would release the same reference a second time.
  other.setNullBits();
}

JsonValue& JsonValue::operator=(const JsonValue& other) noexcept {
  if (this != &other) {
    other.retain();
    release();
    std::memcpy(raw_, other.raw_, sizeof raw_);
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    release();
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.setNullBits();
  }
  return *this;
}

JsonValue::~JsonValue() { release(); }

JsonArena* JsonValue::owner() const {
  JsonArena* arena;
  std::memcpy(&arena, body(), sizeof arena);  // every body begins with its arena
  return arena;
}

void JsonValue::retain() const {
  // The tag is tested before the address because bytes 8 to 15 of an inline text hold characters,
  // not a pointer. Empty containers have a container tag but a null address, so they are not
  // counted either.
  if (hasBody()) owner()->retain();
}

void JsonValue::release() const {
  if (hasBody()) owner()->release();
}

// The text must fit in kInlineBytes; the callers check this. For "1.50", byte 1 becomes 4, bytes 2
// to 5 hold the characters and the rest stay zero from the default constructor.
JsonValue JsonValue::inlineText(Tag tag, std::string_view text) {
  JsonValue v;
  v.raw_[0] = static_cast<unsigned char>(tag);
  v.raw_[1] = static_cast<unsigned char>(text.size());
  if (!text.empty()) std::memcpy(v.raw_ + 2, text.data(), text.size());
  return v;
}

// The address bytes stay zero, which elements(), members() and find() read as a container with
// nothing in it.
JsonValue JsonValue::empty(Tag tag) {
  JsonValue v;
  v.raw_[0] = static_cast<unsigned char>(tag);
  return v;
}

// ---- building ---------------------------------------------------------------------------------

JsonValue JsonValue::boolean(bool value) {
  JsonValue v;
  v.raw_[0] = static_cast<unsigned char>(Tag::Bool);
  v.raw_[1] = value ? 1 : 0;
  return v;
}

namespace {

// A text too long to be held inline, in an arena of its own.
JsonValue outlineText(bool number, std::string_view text) {
  JsonArena* arena = JsonArena::create(sizeof(JsonTextBody) + text.size());
  return JsonArena::handle(arena->text(number, text));
}

}  // namespace

JsonValue JsonValue::number(std::string_view literal) {
  if (literal.size() <= kInlineBytes) return inlineText(Tag::InlineNumber, literal);
  return outlineText(true, literal);
}

JsonValue JsonValue::string(std::string_view text) {
  if (text.size() <= kInlineBytes) return inlineText(Tag::InlineString, text);
  return outlineText(false, text);
}

JsonValue JsonValue::array(const std::vector<JsonValue>& elements) {
  if (elements.empty()) return empty(Tag::Array);
  JsonArena* arena = JsonArena::create(sizeof(JsonArrayBody) + elements.size() * sizeof(JsonValue));
  JsonArrayBody* body = arena->newArray(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) arena->adopt(body->elements()[i], elements[i]);
  return JsonArena::handle(JsonArena::arrayValue(body));
}

JsonValue JsonValue::object(const std::vector<JsonMember>& members) {
  if (members.empty()) return empty(Tag::Object);
  const std::size_t n = members.size();
  // An object with more than kIndexedObjectSize members asks for 16 further bytes per member. With
  // 100 members above that limit, this is 3200 bytes of members plus 1600, besides the body and
  // the slack.
  JsonArena* arena = JsonArena::create(sizeof(JsonObjectBody) + n * sizeof(JsonMember) +
                                       (n > kIndexedObjectSize ? 16 * n : 0) + kArenaSlack);
  JsonObjectBody* body = arena->newObject(n);
  for (std::size_t i = 0; i < n; ++i) {
    arena->adopt(body->members()[i].key, members[i].key);
    arena->adopt(body->members()[i].value, members[i].value);
  }
  // The loop places repeated keys like all others, so the body is complete when it is finished
  // here.
  arena->finishObject(body, n);
  return JsonArena::handle(JsonArena::objectValue(body));
}

// ---- reading ----------------------------------------------------------------------------------

JsonKind JsonValue::kind() const {
  switch (tag()) {
    case Tag::Null: return JsonKind::Null;
    case Tag::Bool: return JsonKind::Bool;
    case Tag::InlineNumber:
    case Tag::Number: return JsonKind::Number;
    case Tag::InlineString:
    case Tag::String: return JsonKind::String;
    case Tag::Array: return JsonKind::Array;
    case Tag::Object: return JsonKind::Object;
  }
  return JsonKind::Null;
}

std::string_view JsonValue::text() const {
  if (tag() == Tag::InlineNumber || tag() == Tag::InlineString) {
    // The view points into this very value, so it ends with this object even if copies of the
    // value live on. Text in an arena lasts as long as a handle to its tree.
    return {reinterpret_cast<const char*>(raw_ + 2), raw_[1]};
  }
  const auto* b = static_cast<const JsonTextBody*>(body());
  return b == nullptr ? std::string_view() : std::string_view(b->data(), b->size);
}

std::span<const JsonValue> JsonValue::elements() const {
  if (!isArray() || body() == nullptr) return {};
  const auto* b = static_cast<const JsonArrayBody*>(body());
  return {b->elements(), b->count};
}

std::span<const JsonMember> JsonValue::members() const {
  if (!isObject() || body() == nullptr) return {};
  const auto* b = static_cast<const JsonObjectBody*>(body());
  return {b->members(), b->count};
}

std::size_t JsonValue::size() const {
  if (isArray()) return elements().size();
  if (isObject()) return members().size();
  return 0;
}

const JsonValue& JsonValue::at(std::size_t index) const {
  auto els = elements();
  // A stored null and an index out of range look the same to the caller; compare with size() to
  // tell them apart.
  return index < els.size() ? els[index] : nullValue();
}

const JsonValue* JsonValue::find(std::string_view key) const {
  // An absent key gives nullptr, while a member that holds null gives a pointer to a null value.
  if (!isObject() || body() == nullptr) return nullptr;
  return findMember(static_cast<const JsonObjectBody*>(body()), key);
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonKind::Null: return true;
    case JsonKind::Bool: return a.asBool() == b.asBool();
    case JsonKind::Number:
    // Numbers compare as text, so 1.0 and 1 differ, as do 1e2 and 100.
    case JsonKind::String: return a.text() == b.text();
    case JsonKind::Array: {
      auto x = a.elements(), y = b.elements();
      // The form of std::equal with both ends also compares lengths, so a prefix is not equal to
      // the longer array. Nested values recurse through this operator.
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case JsonKind::Object: {
      auto x = a.members(), y = b.members();
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
  }
  return false;
}

}  // namespace graph::runtime
