// One configuration value as read from the file, and the map of top-level keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace config {

// A YAML value reduced to what the readers distinguish: null, text, integer,
// floating-point number, boolean, or anything else (a list or a map).
class Value {
 public:
  enum class Kind { kNull, kText, kInteger, kFloat, kBool, kComposite };

  Value() = default;  // null
  static Value text(std::string s) { Value v(Kind::kText); v.text_ = std::move(s); return v; }
  static Value integer(std::int64_t i) { Value v(Kind::kInteger); v.integer_ = i; return v; }
  static Value number(double d) { Value v(Kind::kFloat); v.number_ = d; return v; }
  static Value boolean(bool b) { Value v(Kind::kBool); v.boolean_ = b; return v; }
  static Value composite() { return Value(Kind::kComposite); }

  Kind kind() const { return kind_; }
  const std::string& asText() const { return text_; }   // kText only
  std::int64_t asInteger() const { return integer_; }   // kInteger only
  double asFloat() const { return number_; }            // kFloat only
  bool asBool() const { return boolean_; }              // kBool only

  friend bool operator==(const Value&, const Value&) = default;

 private:
  explicit Value(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::kNull;
  std::string text_;
  std::int64_t integer_ = 0;
  double number_ = 0;
  bool boolean_ = false;
};

// Hashing that accepts std::string_view, so lookups need not build a std::string.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Top-level keys (lower case) to their values.
using Map = std::unordered_map<std::string, Value, KeyHash, std::equal_to<>>;

}  // namespace config
