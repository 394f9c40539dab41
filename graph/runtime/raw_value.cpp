/*
 * Builds immutable values as a kind tag plus either an inline scalar or a reference-counted
 * payload, and reads, compares, converts and prints them by switching on that tag. Each factory
 * fills a fresh payload through a non-const pointer and then hands it over as pointer-to-const, so
 * copies can share it without one changing another. The accessors check the kind before touching
 * the payload and return views into it, which stay valid only while some value still holds that
 * payload. Equality, JSON conversion and description go through these accessors and recurse into
 * lists and objects.
 */
#include "graph/runtime/raw_value.h"

#include <utility>

#include "graph/runtime/ast.h"

namespace graph::runtime {

// Defined here because RawMember holds a RawValue by value and so is complete only after the
// class; the header needs just a pointer. The kind in the owning value tells which field counts.
struct RawValue::Payload {
  std::string text;  // an own text, or
  JsonValue shared;  // a JSON string or number whose text this is
  std::vector<RawValue> elements;
  std::vector<RawMember> members;
};

std::string_view rawKindName(RawKind kind) {
  switch (kind) {
    case RawKind::Null: return "null";
    case RawKind::Text: return "string";
    case RawKind::Number: return "number";
    case RawKind::Int: return "int";
    case RawKind::Float: return "float";
    case RawKind::Boolean: return "bool";
    case RawKind::List: return "list";
    case RawKind::Object: return "object";
  }
  return "unknown";
}

RawValue RawValue::text(std::string text) {
  RawValue v;
  v.kind_ = RawKind::Text;
  auto p = std::make_shared<Payload>();
  p->text = std::move(text);
  v.payload_ = std::move(p);
  return v;
}

// Keeps the JsonValue itself in the payload, and text() later reads through it. A JSON array,
// object, boolean or null gives the null value.
RawValue RawValue::jsonText(const JsonValue& value) {
  if (!value.isString() && !value.isNumber()) return RawValue();
  RawValue v;
  v.kind_ = value.isString() ? RawKind::Text : RawKind::Number;
  auto p = std::make_shared<Payload>();
  p->shared = value;
  v.payload_ = std::move(p);
  return v;
}

RawValue RawValue::number(std::string literal) {
  RawValue v = text(std::move(literal));
  // The kind lives outside the payload, so relabelling the value built by text() leaves its
  // contents untouched.
  v.kind_ = RawKind::Number;
  return v;
}

RawValue RawValue::integer(int64_t value) {
  RawValue v;
  v.kind_ = RawKind::Int;
  v.int_ = value;
  return v;
}

RawValue RawValue::floating(double value, std::string literal) {
  RawValue v = text(std::move(literal));
  v.kind_ = RawKind::Float;
  // float_ shares storage with int_, so the kind must be Float before anyone reads it;
  // floatValue() and intValue() check that.
  v.float_ = value;
  return v;
}

RawValue RawValue::boolean(bool value) {
  RawValue v;
  v.kind_ = RawKind::Boolean;
  v.bool_ = value;
  return v;
}

RawValue RawValue::list(std::vector<RawValue> elements) {
  RawValue v;
  v.kind_ = RawKind::List;
  // An empty list allocates nothing; elements() treats the missing payload as an empty span.
  if (!elements.empty()) {
    auto p = std::make_shared<Payload>();
    p->elements = std::move(elements);
    v.payload_ = std::move(p);
  }
  return v;
}

RawValue RawValue::object(std::vector<RawMember> members) {
  RawValue v;
  v.kind_ = RawKind::Object;
  if (!members.empty()) {
    auto p = std::make_shared<Payload>();
    p->members = std::move(members);
    v.payload_ = std::move(p);
  }
  return v;
}

std::string_view RawValue::text() const {
  if ((kind_ == RawKind::Text || kind_ == RawKind::Number || kind_ == RawKind::Float) && payload_) {
    // The shared JSON value is tried first; in a payload made from an own text it is neither
    // string nor number, so the own text is returned.
    const JsonValue& shared = payload_->shared;
    if (shared.isString()) return shared.asString();
    if (shared.isNumber()) return shared.numberText();
    return payload_->text;
  }
  return {};
}

std::span<const RawValue> RawValue::elements() const {
  if (kind_ != RawKind::List || !payload_) return {};
  return payload_->elements;
}

std::span<const RawMember> RawValue::members() const {
  if (kind_ != RawKind::Object || !payload_) return {};
  return payload_->members;
}

// A linear search in which the first match wins. A member holding an explicit null gives a
// non-null pointer, which sets it apart from an absent member.
const RawValue* RawValue::find(std::string_view name) const {
  for (const RawMember& m : members()) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

// Kinds are never converted, so Int 1 differs from Number "1", and Number "1.50" from Number
// "1.5".
bool operator==(const RawValue& a, const RawValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case RawKind::Null: return true;
    case RawKind::Text:
    case RawKind::Number:
    case RawKind::Float: return a.text() == b.text();
    case RawKind::Int: return a.int_ == b.int_;
    case RawKind::Boolean: return a.bool_ == b.bool_;
    case RawKind::List: {
      auto x = a.elements(), y = b.elements();
      // The four-iterator form also compares lengths: [1] and [1, 2] are unequal, and neither span
      // is read past its end.
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case RawKind::Object: {
      auto x = a.members(), y = b.members();
      // Members are compared in order, so {a: 1, b: 2} differs from {b: 2, a: 1}.
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
  }
  return false;
}

JsonValue rawToJson(const RawValue& value) {
  switch (value.kind()) {
    case RawKind::Null: return JsonValue::null();
    case RawKind::Text: return JsonValue::string(value.text());
    case RawKind::Number:
    // Uses the literal text rather than the double, so "1.50" keeps its trailing zero and no
    // digits are lost to rounding.
    case RawKind::Float: return JsonValue::number(value.text());
    case RawKind::Int: return JsonValue::number(std::to_string(value.intValue()));
    case RawKind::Boolean: return JsonValue::boolean(value.boolValue());
    case RawKind::List: {
      std::vector<JsonValue> out;
      out.reserve(value.elements().size());
      for (const RawValue& e : value.elements()) out.push_back(rawToJson(e));
      return JsonValue::array(std::move(out));
    }
    case RawKind::Object: {
      std::vector<JsonMember> out;
      out.reserve(value.members().size());
      for (const RawMember& m : value.members()) out.push_back(JsonMember{m.name, rawToJson(m.value)});
      return JsonValue::object(std::move(out));
    }
  }
  return JsonValue::null();
}

namespace {

// Appends to one string throughout the recursion, so nested values build no temporaries of their
// own. A list of Int 1 and Number "2" gives [1, #2].
void describeTo(std::string& out, const RawValue& value) {
  switch (value.kind()) {
    case RawKind::Null: out += "null"; return;
    case RawKind::Text: out += ast::printString(value.text()); return;
    case RawKind::Number:
      out += '#';
      out += value.text();
      return;
    case RawKind::Float: out += value.text(); return;
    case RawKind::Int: out += std::to_string(value.intValue()); return;
    case RawKind::Boolean: out += value.boolValue() ? "true" : "false"; return;
    case RawKind::List: {
      out += '[';
      bool first = true;
      for (const RawValue& e : value.elements()) {
        if (!first) out += ", ";
        first = false;
        describeTo(out, e);
      }
      out += ']';
      return;
    }
    case RawKind::Object: {
      out += '{';
      bool first = true;
      for (const RawMember& m : value.members()) {
        if (!first) out += ", ";
        first = false;
        out += m.name;
        out += ": ";
        describeTo(out, m.value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string describeRaw(const RawValue& value) {
  std::string out;
  describeTo(out, value);
  return out;
}

}  // namespace graph::runtime
