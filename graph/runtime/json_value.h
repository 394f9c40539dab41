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
// Arrays and objects share their contents between copies (copying is a reference-count
// increment), so values may be handed around freely; nothing changes a value once built.
// Moving is cheap as well. A value is safe to read from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graph::runtime {

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// "null", "bool", "number", "string", "array", "object".
std::string_view kindName(JsonKind kind);

struct JsonMember;

class JsonValue {
 public:
  // null.
  JsonValue() noexcept = default;

  static JsonValue null() { return JsonValue(); }
  static JsonValue boolean(bool value);
  // `literal` must be the text of a JSON number; it is kept unchanged and not checked here.
  static JsonValue number(std::string literal);
  static JsonValue string(std::string text);
  static JsonValue array(std::vector<JsonValue> elements);
  // Repeated keys are merged as described at the top of this file.
  static JsonValue object(std::vector<JsonMember> members);

  JsonKind kind() const { return kind_; }
  bool isNull() const { return kind_ == JsonKind::Null; }
  bool isBool() const { return kind_ == JsonKind::Bool; }
  bool isNumber() const { return kind_ == JsonKind::Number; }
  bool isString() const { return kind_ == JsonKind::String; }
  bool isArray() const { return kind_ == JsonKind::Array; }
  bool isObject() const { return kind_ == JsonKind::Object; }

  // The truth value of a bool; false for every other kind.
  bool asBool() const { return bool_; }
  // The text of a string; empty for every other kind.
  const std::string& asString() const;
  // The literal text of a number; empty for every other kind.
  const std::string& numberText() const;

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
  struct Composite;

  JsonKind kind_ = JsonKind::Null;
  bool bool_ = false;
  std::string text_;                           // string text or number literal
  std::shared_ptr<const Composite> composite_;  // array or object contents
};

struct JsonMember {
  std::string key;
  JsonValue value;

  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

}  // namespace graph::runtime
