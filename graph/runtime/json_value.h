// An immutable JSON value: request parameters, variables and extensions as read from a
// request, before any GraphQL coercion.
//
// Numbers keep the exact literal text they were written with ("1.50", "1e400", "-0",
// "12345678901234567890"); a scalar coercion decides later what the text means. Strings
// hold UTF-8. Objects keep their members in document order. An object built with a key
// given more than once keeps one member for it, at the position of the key's first
// appearance, holding the value of its last appearance (what JavaScript's JSON.parse
// does: a re-assigned property keeps its place).
//
// Representation. A value is 16 bytes: a tag, and either up to 14 bytes of string or
// number text inline, or a pointer to its contents in a JsonArena. A decoded document lives
// in one arena: arrays are contiguous runs of values, objects contiguous runs of members,
// longer texts copied once. The arena carries one reference count for the whole tree;
// every JsonValue held outside an arena (a handle) counts one reference, so copying a
// handle is an increment and a value stays valid for as long as any handle to its tree
// lives. Values inside an arena are not counted (the arena owns them): pointers and
// references to them (find(), at(), elements(), members()) are valid while a handle to
// the value they came from lives. Nothing changes a value once built, and the count is
// atomic, so a value is safe to read and copy from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graph::runtime {

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// "null", "bool", "number", "string", "array", "object".
std::string_view kindName(JsonKind kind);

class JsonArena;
class JsonKey;
struct JsonMember;

class JsonValue {
 public:
  // Texts of up to this many bytes are held inside the value itself.
  static constexpr std::size_t kInlineBytes = 14;

  // null.
  JsonValue() noexcept { std::memset(raw_, 0, sizeof raw_); }
  JsonValue(const JsonValue& other) noexcept;
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other) noexcept;
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  static JsonValue null() { return JsonValue(); }
  static JsonValue boolean(bool value);
  // `literal` must be the text of a JSON number; it is kept unchanged and not checked here.
  static JsonValue number(std::string_view literal);
  static JsonValue string(std::string_view text);
  static JsonValue array(const std::vector<JsonValue>& elements);
  // Repeated keys are merged as described at the top of this file.
  static JsonValue object(const std::vector<JsonMember>& members);

  JsonKind kind() const;
  bool isNull() const { return tag() == Tag::Null; }
  bool isBool() const { return tag() == Tag::Bool; }
  bool isNumber() const { return tag() == Tag::InlineNumber || tag() == Tag::Number; }
  bool isString() const { return tag() == Tag::InlineString || tag() == Tag::String; }
  bool isArray() const { return tag() == Tag::Array; }
  bool isObject() const { return tag() == Tag::Object; }

  // The truth value of a bool; false for every other kind.
  bool asBool() const { return isBool() && raw_[1] != 0; }
  // The text of a string; empty for every other kind.
  std::string_view asString() const { return isString() ? text() : std::string_view(); }
  // The literal text of a number; empty for every other kind.
  std::string_view numberText() const { return isNumber() ? text() : std::string_view(); }

  // The elements of an array; empty for every other kind.
  std::span<const JsonValue> elements() const;
  // The members of an object in document order; empty for every other kind.
  std::span<const JsonMember> members() const;
  // The number of elements of an array or members of an object; 0 otherwise.
  std::size_t size() const;
  // The array element at `index`; null when out of range or not an array.
  const JsonValue& at(std::size_t index) const;
  // The value of the member named `key`, or null when absent or not an object.
  const JsonValue* find(std::string_view key) const;

  // Exact equality: same kind, same number text, same elements, same members in the same
  // order.
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  friend class JsonArena;

  enum class Tag : std::uint8_t { Null, Bool, InlineNumber, InlineString, Number, String, Array, Object };

  Tag tag() const { return static_cast<Tag>(raw_[0]); }
  std::string_view text() const;
  // The contents in an arena (null for inline values and empty containers).
  const void* body() const {
    const void* p;
    std::memcpy(&p, raw_ + 8, sizeof p);
    return p;
  }
  bool hasBody() const { return tag() >= Tag::Number && body() != nullptr; }
  JsonArena* owner() const;
  void retain() const;
  void release() const;

  // Inline values and empty containers (no reference to count).
  static JsonValue inlineText(Tag tag, std::string_view text);
  static JsonValue empty(Tag tag);
  void setNullBits() { std::memset(raw_, 0, sizeof raw_); }

  // raw_[0] the tag; raw_[1] a bool's truth or an inline text's length; raw_[2..15] the
  // inline text; raw_[8..15] the contents' address otherwise.
  alignas(8) unsigned char raw_[16];
};

static_assert(sizeof(JsonValue) == 16);

// An object member's key: a string value that reads as text.
class JsonKey {
 public:
  JsonKey() = default;
  JsonKey(std::string_view text) : text_(JsonValue::string(text)) {}  // NOLINT: implicit, like a string
  JsonKey(const std::string& text) : JsonKey(std::string_view(text)) {}  // NOLINT
  JsonKey(const char* text) : JsonKey(std::string_view(text)) {}  // NOLINT

  std::string_view view() const { return text_.asString(); }
  operator std::string_view() const { return view(); }  // NOLINT: reads as text
  std::string str() const { return std::string(view()); }

  friend bool operator==(const JsonKey& a, const JsonKey& b) { return a.view() == b.view(); }
  friend bool operator==(const JsonKey& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const JsonKey& a, const char* b) { return a.view() == b; }
  friend bool operator==(const JsonKey& a, const std::string& b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const JsonKey& k) { return os << k.view(); }

 private:
  friend class JsonArena;
  JsonValue text_;
};

struct JsonMember {
  JsonKey key;
  JsonValue value;

  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

static_assert(sizeof(JsonMember) == 32);

}  // namespace graph::runtime
