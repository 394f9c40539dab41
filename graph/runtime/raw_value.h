// Raw input values: what coercing a literal or a request's variables yields.
//
// Every coerced input value is a RawValue. Its kinds keep what the value was written as,
// not what it will become: a string literal, an enum literal and a JSON string are all
// Text; a JSON number is a Number holding its literal text ("1.50" stays "1.50"); an
// integer literal is an Int; a floating-point literal a Float. The scalar coercions
// (scalar_coercion.h) turn a RawValue into the text, integer or truth value a resolver wants.
//
// A RawValue is immutable; copying it shares its text and contents (a reference-count
// increment). A text coerced from a JSON string or number shares the decoded request's
// text instead of copying it, so a large variable (a photo in base64, say) is held once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "graph/runtime/json_value.h"

namespace graph::runtime {

enum class RawKind : uint8_t {
  Null,
  Text,     // a string or enum literal, or a JSON string
  Number,   // a JSON number of the variables, as its literal text
  Int,      // an integer literal within the signed 64-bit range
  Float,    // a floating-point literal (or an integer literal beyond 64 bits), value and text
  Boolean,  // a boolean literal or JSON true/false
  List,
  Object,
};

// "null", "string", "number", "int", "float", "bool", "list", "object": the names the
// scalar coercions' messages give a kind.
std::string_view rawKindName(RawKind kind);

struct RawMember;

class RawValue {
 public:
  // null.
  RawValue() noexcept = default;

  static RawValue null() { return RawValue(); }
  static RawValue text(std::string text);
  // `literal` must be the text of a JSON number; it is kept as it is.
  static RawValue number(std::string literal);
  // A JSON string as Text or a JSON number as Number, sharing its text (null otherwise).
  static RawValue jsonText(const JsonValue& value);
  static RawValue integer(int64_t value);
  // `literal` is the text the value was written with ("1.5e3").
  static RawValue floating(double value, std::string literal);
  static RawValue boolean(bool value);
  static RawValue list(std::vector<RawValue> elements);
  // Members are kept in the order given; names are expected to be distinct.
  static RawValue object(std::vector<RawMember> members);

  RawKind kind() const { return kind_; }
  bool isNull() const { return kind_ == RawKind::Null; }
  bool isText() const { return kind_ == RawKind::Text; }
  bool isNumber() const { return kind_ == RawKind::Number; }
  bool isInt() const { return kind_ == RawKind::Int; }
  bool isFloat() const { return kind_ == RawKind::Float; }
  bool isBoolean() const { return kind_ == RawKind::Boolean; }
  bool isList() const { return kind_ == RawKind::List; }
  bool isObject() const { return kind_ == RawKind::Object; }

  // Text: the text; Number and Float: the literal text; empty for the other kinds.
  std::string_view text() const;
  // Int: the integer; 0 otherwise.
  int64_t intValue() const { return kind_ == RawKind::Int ? int_ : 0; }
  // Float: the value; 0 otherwise.
  double floatValue() const { return kind_ == RawKind::Float ? float_ : 0.0; }
  // Boolean: the truth value; false otherwise.
  bool boolValue() const { return kind_ == RawKind::Boolean && bool_; }

  // List: the elements; empty otherwise.
  std::span<const RawValue> elements() const;
  // Object: the members in order; empty otherwise.
  std::span<const RawMember> members() const;
  // Object: the value of the member `name`, or null when there is none.
  const RawValue* find(std::string_view name) const;

  // Same kind and same contents (texts compared exactly, floats by their literal text).
  friend bool operator==(const RawValue& a, const RawValue& b);

 private:
  struct Payload;
  RawKind kind_ = RawKind::Null;
  bool bool_ = false;
  union {
    int64_t int_ = 0;
    double float_;
  };
  std::shared_ptr<const Payload> payload_;  // text, elements or members
};

struct RawMember {
  std::string name;
  RawValue value;
  friend bool operator==(const RawMember&, const RawMember&) = default;
};

// The value as JSON: Text as a string, Number and Float as numbers of their literal text,
// Int as a decimal number, lists and objects member by member.
JsonValue rawToJson(const RawValue& value);

// A compact description for logs and test output, close to GraphQL text: `"text"`, `12`,
// `1.5` (Int and Float), `#1.50` (a JSON number), `true`, `null`, `[1, 2]`, `{a: 1}`.
std::string describeRaw(const RawValue& value);

}  // namespace graph::runtime
