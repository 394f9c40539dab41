#include "graph/runtime/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "graph/runtime/validation/suggestions.h"

namespace graph::runtime {

// ---- Raw values -----------------------------------------------------------------------------

struct RawValue::Payload {
  std::string text;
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

RawValue RawValue::number(std::string literal) {
  RawValue v = text(std::move(literal));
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

const RawValue* RawValue::find(std::string_view name) const {
  for (const RawMember& m : members()) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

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
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case RawKind::Object: {
      auto x = a.members(), y = b.members();
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
  }
  return false;
}

JsonValue rawToJson(const RawValue& value) {
  switch (value.kind()) {
    case RawKind::Null: return JsonValue::null();
    case RawKind::Text: return JsonValue::string(std::string(value.text()));
    case RawKind::Number:
    case RawKind::Float: return JsonValue::number(std::string(value.text()));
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

// ---- Variables and argument maps ------------------------------------------------------------

const RawValue* VariableValues::find(std::string_view name) const {
  for (const Entry& e : values_) {
    if (e.name == name) return &e.value;
  }
  return nullptr;
}

void VariableValues::set(std::string name, RawValue value) {
  for (Entry& e : values_) {
    if (e.name == name) {
      e.value = std::move(value);
      return;
    }
  }
  values_.push_back(Entry{std::move(name), std::move(value)});
}

const RawValue* ArgumentMap::find(std::string_view name) const {
  for (const ArgumentEntry& e : entries_) {
    if (e.name == name) return &e.value;
  }
  return nullptr;
}

void ArgumentMap::set(std::string_view name, RawValue value) {
  for (ArgumentEntry& e : entries_) {
    if (e.name == name) {
      e.value = std::move(value);
      return;
    }
  }
  entries_.push_back(ArgumentEntry{name, std::move(value)});
}

// ---- Texts of messages ----------------------------------------------------------------------

namespace {

constexpr std::size_t kInspectMaxArrayLength = 10;
constexpr std::size_t kInspectMaxDepth = 2;
constexpr char kHexLower[] = "0123456789abcdef";

// A string as JSON text: the escapes of a JSON serializer, non-ASCII bytes unchanged.
void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHexLower[c >> 4];
          out += kHexLower[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// `depth` counts the arrays and objects being shown, this one included.
void inspectTo(std::string& out, const JsonValue& value, std::size_t depth) {
  switch (value.kind()) {
    case JsonKind::Null: out += "null"; return;
    case JsonKind::Bool: out += value.asBool() ? "true" : "false"; return;
    case JsonKind::Number: out += value.numberText(); return;
    case JsonKind::String: appendJsonString(out, value.asString()); return;
    case JsonKind::Array: {
      auto elements = value.elements();
      if (elements.empty()) {
        out += "[]";
        return;
      }
      if (depth > kInspectMaxDepth) {
        out += "[Array]";
        return;
      }
      out += '[';
      std::size_t shown = std::min(elements.size(), kInspectMaxArrayLength);
      for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ", ";
        inspectTo(out, elements[i], depth + 1);
      }
      std::size_t remaining = elements.size() - shown;
      if (remaining == 1) {
        out += ", ... 1 more item";
      } else if (remaining > 1) {
        out += fmt::format(", ... {} more items", remaining);
      }
      out += ']';
      return;
    }
    case JsonKind::Object: {
      auto members = value.members();
      if (members.empty()) {
        out += "{}";
        return;
      }
      if (depth > kInspectMaxDepth) {
        out += "[Object]";
        return;
      }
      out += "{ ";
      bool first = true;
      for (const JsonMember& m : members) {
        if (!first) out += ", ";
        first = false;
        out += m.key;
        out += ": ";
        inspectTo(out, m.value, depth + 1);
      }
      out += " }";
      return;
    }
  }
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string inspectJson(const JsonValue& value) {
  std::string out;
  inspectTo(out, value, 1);
  return out;
}

// ---- Scalars --------------------------------------------------------------------------------

namespace {

enum class Builtin : uint8_t { None, Int, Float, String, Boolean, ID };

Builtin builtinOf(const NamedType& type) {
  if (!type.isScalar() || !type.isBuiltIn()) return Builtin::None;
  std::string_view n = type.name();
  if (n == "Int") return Builtin::Int;
  if (n == "Float") return Builtin::Float;
  if (n == "String") return Builtin::String;
  if (n == "Boolean") return Builtin::Boolean;
  if (n == "ID") return Builtin::ID;
  return Builtin::None;
}

// A decimal integer of the signed 64-bit range: an optional sign and digits.
enum class IntParse : uint8_t { Ok, NotInteger, OutOfRange };

IntParse parseDecimalInt(std::string_view text, bool allowPlus, int64_t& out) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || (allowPlus && digits[0] == '+'))) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return IntParse::NotInteger;
  // Parse the magnitude as unsigned and check the bounds of the signed range.
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return IntParse::OutOfRange;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMaxPositive + 1) return IntParse::OutOfRange;
    out = magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > kMaxPositive) return IntParse::OutOfRange;
    out = static_cast<int64_t>(magnitude);
  }
  return IntParse::Ok;
}

// The whole text as a double (the grammar of a JSON or GraphQL number, and of strtod).
bool parseDouble(std::string_view text, double& out) {
  if (text.empty()) return false;
  std::string_view t = text;
  if (t[0] == '+') t.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ptr != t.data() + t.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: what strtod makes of it (infinity or zero).
    out = std::strtod(std::string(t).c_str(), nullptr);
    return true;
  }
  return ec == std::errc();
}

std::string shortestFixed(double value) {
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{:f}", value);
  return std::string(buf, ptr);
}

errors::Error notA(const RawValue& value, std::string_view what) {
  return errors::Error(fmt::format("{} is not {}", rawKindName(value.kind()), what));
}

// `string "4x" is not an int`, `number 1.5 is not an int`.
errors::Error notAWithText(const RawValue& value, std::string_view what) {
  std::string shown = value.isText() ? ast::printString(value.text()) : std::string(value.text());
  return errors::Error(fmt::format("{} {} is not {}", rawKindName(value.kind()), shown, what));
}

}  // namespace

errors::Result<std::string> coerceString(const RawValue& value) {
  switch (value.kind()) {
    case RawKind::Text:
    case RawKind::Number: return {std::string(value.text()), {}};
    case RawKind::Int: return {std::to_string(value.intValue()), {}};
    case RawKind::Float: return {shortestFixed(value.floatValue()), {}};
    case RawKind::Boolean: return {value.boolValue() ? "true" : "false", {}};
    case RawKind::Null: return {"null", {}};
    case RawKind::List:
    case RawKind::Object: break;
  }
  return {{}, notA(value, "a string")};
}

errors::Result<std::string> coerceId(const RawValue& value) {
  if (value.isFloat()) return {fmt::format("{:.6f}", value.floatValue()), {}};
  return coerceString(value);
}

errors::Result<int64_t> coerceInt(const RawValue& value) {
  switch (value.kind()) {
    case RawKind::Int: return {value.intValue(), {}};
    case RawKind::Text:
    case RawKind::Number: {
      int64_t n = 0;
      if (parseDecimalInt(value.text(), value.isText(), n) == IntParse::Ok) return {n, {}};
      return {0, notAWithText(value, "an int")};
    }
    default: break;
  }
  return {0, notA(value, "an int")};
}

errors::Result<double> coerceFloat(const RawValue& value) {
  switch (value.kind()) {
    case RawKind::Int: return {static_cast<double>(value.intValue()), {}};
    case RawKind::Float: return {value.floatValue(), {}};
    case RawKind::Text:
    case RawKind::Number: {
      double d = 0;
      if (parseDouble(value.text(), d)) return {d, {}};
      return {0, notAWithText(value, "a float")};
    }
    default: break;
  }
  return {0, notA(value, "a float")};
}

errors::Result<bool> coerceBoolean(const RawValue& value) {
  if (value.isBoolean()) return {value.boolValue(), {}};
  if (value.isText()) {
    std::string_view t = value.text();
    return {t.size() == 4 && lowerCopy(t) == "true", {}};
  }
  return {false, notA(value, "a bool")};
}

namespace {

template <class T>
errors::Result<std::optional<T>> optionalOf(const RawValue& value, errors::Result<T> (*coerce)(const RawValue&)) {
  if (value.isNull()) return {std::nullopt, {}};
  auto r = coerce(value);
  if (r.err) return {std::nullopt, std::move(r.err)};
  return {std::optional<T>(std::move(r.value)), {}};
}

}  // namespace

errors::Result<std::optional<std::string>> coerceOptionalString(const RawValue& value) {
  return optionalOf<std::string>(value, coerceString);
}
errors::Result<std::optional<std::string>> coerceOptionalId(const RawValue& value) {
  return optionalOf<std::string>(value, coerceId);
}
errors::Result<std::optional<int64_t>> coerceOptionalInt(const RawValue& value) {
  return optionalOf<int64_t>(value, coerceInt);
}
errors::Result<std::optional<double>> coerceOptionalFloat(const RawValue& value) {
  return optionalOf<double>(value, coerceFloat);
}
errors::Result<std::optional<bool>> coerceOptionalBoolean(const RawValue& value) {
  return optionalOf<bool>(value, coerceBoolean);
}

// ---- Literals -------------------------------------------------------------------------------

namespace {

std::vector<std::string_view> enumValueNames(const NamedType& type) {
  std::vector<std::string_view> names;
  names.reserve(type.enumValues().size());
  for (const EnumValue& v : type.enumValues()) names.push_back(v.name());
  return names;
}

std::string enumSuggestions(const NamedType& type, std::string_view shown) {
  auto names = enumValueNames(type);
  auto suggestions = validation::suggestionList(shown, names);
  return validation::didYouMean("the enum value", suggestions);
}

// An integer literal as a raw value: Int within 64 bits, else a Float of the same text.
RawValue intLiteralValue(std::string_view text) {
  int64_t n = 0;
  if (parseDecimalInt(text, false, n) == IntParse::Ok) return RawValue::integer(n);
  double d = 0;
  parseDouble(text, d);
  return RawValue::floating(d, std::string(text));
}

RawValue floatLiteralValue(std::string_view text) {
  double d = 0;
  parseDouble(text, d);
  return RawValue::floating(d, std::string(text));
}

bool isMissingVariable(const ast::Value& value, const VariableValues* variables) {
  const auto* v = value.as<ast::Variable>();
  return v != nullptr && (variables == nullptr || !variables->contains(v->name.value));
}

// A literal of a custom scalar, taken as it is written; variables inside take their values
// (a missing one is null in a list and left out of an object).
RawValue untypedLiteral(const ast::Value& value, const VariableValues* variables) {
  switch (value.kind) {
    case ast::ValueKind::Variable: {
      const RawValue* v = variables ? variables->find(value.as<ast::Variable>()->name.value) : nullptr;
      return v ? *v : RawValue::null();
    }
    case ast::ValueKind::Int: return intLiteralValue(value.as<ast::IntValue>()->value);
    case ast::ValueKind::Float: return floatLiteralValue(value.as<ast::FloatValue>()->value);
    case ast::ValueKind::String: return RawValue::text(std::string(value.as<ast::StringValue>()->value));
    case ast::ValueKind::Boolean: return RawValue::boolean(value.as<ast::BooleanValue>()->value);
    case ast::ValueKind::Null: return RawValue::null();
    case ast::ValueKind::Enum: return RawValue::text(std::string(value.as<ast::EnumValue>()->value));
    case ast::ValueKind::List: {
      std::vector<RawValue> out;
      for (const ast::Value* item : value.as<ast::ListValue>()->values) out.push_back(untypedLiteral(*item, variables));
      return RawValue::list(std::move(out));
    }
    case ast::ValueKind::Object: {
      std::vector<RawMember> out;
      for (const ast::ObjectField* f : value.as<ast::ObjectValue>()->fields) {
        if (isMissingVariable(*f->value, variables)) continue;
        RawValue v = untypedLiteral(*f->value, variables);
        auto same = std::find_if(out.begin(), out.end(), [&](const RawMember& m) { return m.name == f->name.value; });
        if (same != out.end()) {
          same->value = std::move(v);
        } else {
          out.push_back(RawMember{std::string(f->name.value), std::move(v)});
        }
      }
      return RawValue::object(std::move(out));
    }
  }
  return RawValue::null();
}

// The last field of that name: a repeated field's last value wins.
const ast::ObjectField* findObjectField(const ast::ObjectValue& object, std::string_view name) {
  const ast::ObjectField* found = nullptr;
  for (const ast::ObjectField* f : object.fields) {
    if (f->name.value == name) found = f;
  }
  return found;
}

}  // namespace

std::optional<std::string> leafLiteralError(const NamedType& type, const ast::Value& value) {
  const ast::ValueKind kind = value.kind;
  if (type.isEnum()) {
    if (kind != ast::ValueKind::Enum) {
      std::string shown = ast::printValue(value);
      return fmt::format("Enum \"{}\" cannot represent non-enum value: {}.{}", type.name(), shown,
                         enumSuggestions(type, shown));
    }
    std::string_view name = value.as<ast::EnumValue>()->value;
    if (type.enumValue(name) == nullptr) {
      return fmt::format("Value \"{}\" does not exist in \"{}\" enum.{}", name, type.name(), enumSuggestions(type, name));
    }
    return std::nullopt;
  }
  switch (builtinOf(type)) {
    case Builtin::Int: {
      if (kind != ast::ValueKind::Int) {
        return fmt::format("Int cannot represent non-integer value: {}", ast::printValue(value));
      }
      std::string_view text = value.as<ast::IntValue>()->value;
      int64_t n = 0;
      if (parseDecimalInt(text, false, n) != IntParse::Ok) {
        return fmt::format("Int cannot represent non 64-bit signed integer value: {}", text);
      }
      return std::nullopt;
    }
    case Builtin::Float:
      if (kind != ast::ValueKind::Int && kind != ast::ValueKind::Float) {
        return fmt::format("Float cannot represent non numeric value: {}", ast::printValue(value));
      }
      return std::nullopt;
    case Builtin::String:
      if (kind != ast::ValueKind::String) {
        return fmt::format("String cannot represent a non string value: {}", ast::printValue(value));
      }
      return std::nullopt;
    case Builtin::Boolean:
      if (kind != ast::ValueKind::Boolean) {
        return fmt::format("Boolean cannot represent a non boolean value: {}", ast::printValue(value));
      }
      return std::nullopt;
    case Builtin::ID:
      if (kind != ast::ValueKind::String && kind != ast::ValueKind::Int) {
        return fmt::format("ID cannot represent a non-string and non-integer value: {}", ast::printValue(value));
      }
      return std::nullopt;
    case Builtin::None: break;
  }
  return std::nullopt;
}

std::optional<RawValue> coerceLiteral(const ast::Value& value, const Type& type, const VariableValues* variables) {
  if (const auto* var = value.as<ast::Variable>()) {
    const RawValue* v = variables ? variables->find(var->name.value) : nullptr;
    if (v == nullptr) return std::nullopt;
    if (v->isNull() && type.isNonNull()) return std::nullopt;
    return *v;
  }
  if (type.isNonNull()) {
    if (value.kind == ast::ValueKind::Null) return std::nullopt;
    return coerceLiteral(value, *type.ofType(), variables);
  }
  if (value.kind == ast::ValueKind::Null) return RawValue::null();

  if (type.isList()) {
    const Type& itemType = *type.ofType();
    if (const auto* list = value.as<ast::ListValue>()) {
      std::vector<RawValue> items;
      items.reserve(list->values.size());
      for (const ast::Value* item : list->values) {
        if (isMissingVariable(*item, variables)) {
          if (itemType.isNonNull()) return std::nullopt;
          items.push_back(RawValue::null());
          continue;
        }
        auto c = coerceLiteral(*item, itemType, variables);
        if (!c) return std::nullopt;
        items.push_back(std::move(*c));
      }
      return RawValue::list(std::move(items));
    }
    // A single value where a list is expected is a list of one.
    auto c = coerceLiteral(value, itemType, variables);
    if (!c) return std::nullopt;
    std::vector<RawValue> one;
    one.push_back(std::move(*c));
    return RawValue::list(std::move(one));
  }

  const NamedType& named = *type.asNamed();
  if (named.isInputObject()) {
    const auto* object = value.as<ast::ObjectValue>();
    if (object == nullptr) return std::nullopt;
    for (const ast::ObjectField* f : object->fields) {
      if (named.inputField(f->name.value) == nullptr) return std::nullopt;
    }
    std::vector<RawMember> members;
    members.reserve(named.inputFields().size());
    for (const InputValue& field : named.inputFields()) {
      const ast::ObjectField* given = findObjectField(*object, field.name());
      if (given == nullptr || isMissingVariable(*given->value, variables)) {
        if (field.defaultValue() != nullptr) {
          auto d = coerceDefaultValue(field);
          if (!d) return std::nullopt;
          members.push_back(RawMember{std::string(field.name()), std::move(*d)});
        } else if (field.type().isNonNull()) {
          return std::nullopt;
        }
        continue;
      }
      auto c = coerceLiteral(*given->value, field.type(), variables);
      if (!c) return std::nullopt;
      members.push_back(RawMember{std::string(field.name()), std::move(*c)});
    }
    return RawValue::object(std::move(members));
  }

  if (named.isEnum()) {
    if (leafLiteralError(named, value)) return std::nullopt;
    return RawValue::text(std::string(value.as<ast::EnumValue>()->value));
  }
  if (!named.isScalar()) return std::nullopt;
  if (leafLiteralError(named, value)) return std::nullopt;
  switch (builtinOf(named)) {
    case Builtin::Int: return intLiteralValue(value.as<ast::IntValue>()->value);
    case Builtin::Float:
      if (const auto* i = value.as<ast::IntValue>()) return intLiteralValue(i->value);
      return floatLiteralValue(value.as<ast::FloatValue>()->value);
    case Builtin::String: return RawValue::text(std::string(value.as<ast::StringValue>()->value));
    case Builtin::Boolean: return RawValue::boolean(value.as<ast::BooleanValue>()->value);
    case Builtin::ID:
      if (const auto* i = value.as<ast::IntValue>()) {
        RawValue v = intLiteralValue(i->value);
        // Digits beyond 64 bits stay the text they are.
        return v.isInt() ? v : RawValue::text(std::string(i->value));
      }
      return RawValue::text(std::string(value.as<ast::StringValue>()->value));
    case Builtin::None: break;
  }
  return untypedLiteral(value, variables);
}

std::optional<RawValue> coerceDefaultValue(const InputValue& definition) {
  if (definition.defaultValue() == nullptr) return std::nullopt;
  return coerceLiteral(*definition.defaultValue(), definition.type(), nullptr);
}

// ---- Coercion of JSON values ----------------------------------------------------------------

namespace {

// Coerces JSON input values against input types, reporting each fault with the path below
// the top value.
//
// `OnError` is called with the path below the top value ("", ".a", "[1]"), the value at
// fault and the message, and returns false to stop coercing (too many errors).
template <class OnError>
class JsonCoercer {
 public:
  explicit JsonCoercer(OnError onError) : onError_(std::move(onError)) {}

  std::optional<RawValue> coerce(const JsonValue& value, const Type& type) {
    if (type.isNonNull()) {
      if (!value.isNull()) return coerce(value, *type.ofType());
      fail(value, fmt::format("Expected non-nullable type \"{}\" not to be null.", type.toString()));
      return std::nullopt;
    }
    if (value.isNull()) return RawValue::null();

    if (type.isList()) {
      const Type& itemType = *type.ofType();
      if (!value.isArray()) {
        auto c = coerce(value, itemType);
        if (!c) return std::nullopt;
        std::vector<RawValue> one;
        one.push_back(std::move(*c));
        return RawValue::list(std::move(one));
      }
      std::vector<RawValue> items;
      items.reserve(value.size());
      bool valid = true;
      std::size_t index = 0;
      for (const JsonValue& element : value.elements()) {
        if (stopped_) return std::nullopt;
        std::size_t mark = path_.size();
        path_ += '[';
        path_ += std::to_string(index++);
        path_ += ']';
        auto c = coerce(element, itemType);
        path_.resize(mark);
        if (!c) {
          valid = false;
          continue;
        }
        if (valid) items.push_back(std::move(*c));
      }
      if (!valid) return std::nullopt;
      return RawValue::list(std::move(items));
    }

    const NamedType& named = *type.asNamed();
    if (named.isInputObject()) return coerceObject(value, named);
    if (named.isEnum()) return coerceEnum(value, named);
    return coerceScalar(value, named);
  }

  bool stopped() const { return stopped_; }

 private:
  void fail(const JsonValue& value, std::string message) {
    if (stopped_) return;
    if (!onError_(path_, value, std::move(message))) stopped_ = true;
  }

  std::optional<RawValue> coerceObject(const JsonValue& value, const NamedType& type) {
    if (!value.isObject()) {
      fail(value, fmt::format("Expected type \"{}\" to be an object.", type.name()));
      return std::nullopt;
    }
    std::vector<RawMember> members;
    members.reserve(type.inputFields().size());
    bool valid = true;
    for (const InputValue& field : type.inputFields()) {
      if (stopped_) return std::nullopt;
      const JsonValue* given = value.find(field.name());
      if (given == nullptr) {
        if (field.defaultValue() != nullptr) {
          if (auto d = coerceDefaultValue(field)) {
            members.push_back(RawMember{std::string(field.name()), std::move(*d)});
          }
        } else if (field.type().isNonNull()) {
          fail(value, fmt::format("Field \"{}\" of required type \"{}\" was not provided.", field.name(),
                                  field.type().toString()));
          valid = false;
        }
        continue;
      }
      std::size_t mark = path_.size();
      path_ += '.';
      path_ += field.name();
      auto c = coerce(*given, field.type());
      path_.resize(mark);
      if (!c) {
        valid = false;
        continue;
      }
      members.push_back(RawMember{std::string(field.name()), std::move(*c)});
    }
    for (const JsonMember& m : value.members()) {
      if (stopped_) return std::nullopt;
      if (type.inputField(m.key) != nullptr) continue;
      std::vector<std::string_view> names;
      names.reserve(type.inputFields().size());
      for (const InputValue& f : type.inputFields()) names.push_back(f.name());
      auto suggestions = validation::suggestionList(m.key, names);
      fail(value, fmt::format("Field \"{}\" is not defined by type \"{}\".{}", m.key, type.name(),
                              validation::didYouMean(suggestions)));
      valid = false;
    }
    if (!valid) return std::nullopt;
    return RawValue::object(std::move(members));
  }

  std::optional<RawValue> coerceEnum(const JsonValue& value, const NamedType& type) {
    if (!value.isString()) {
      std::string shown = inspectJson(value);
      fail(value, fmt::format("Enum \"{}\" cannot represent non-string value: {}.{}", type.name(), shown,
                              enumSuggestions(type, shown)));
      return std::nullopt;
    }
    const std::string& name = value.asString();
    if (type.enumValue(name) == nullptr) {
      fail(value, fmt::format("Value \"{}\" does not exist in \"{}\" enum.{}", name, type.name(),
                              enumSuggestions(type, name)));
      return std::nullopt;
    }
    return RawValue::text(name);
  }

  std::optional<RawValue> coerceScalar(const JsonValue& value, const NamedType& type) {
    switch (builtinOf(type)) {
      case Builtin::Int: {
        if (value.isNumber() || value.isString()) {
          const std::string& text = value.isNumber() ? value.numberText() : value.asString();
          int64_t n = 0;
          IntParse p = parseDecimalInt(text, value.isString(), n);
          if (p == IntParse::Ok) return value.isNumber() ? RawValue::number(text) : RawValue::text(text);
          if (p == IntParse::OutOfRange) {
            fail(value, fmt::format("Int cannot represent non 64-bit signed integer value: {}", inspectJson(value)));
            return std::nullopt;
          }
        }
        fail(value, fmt::format("Int cannot represent non-integer value: {}", inspectJson(value)));
        return std::nullopt;
      }
      case Builtin::Float: {
        double d = 0;
        if (value.isNumber() && parseDouble(value.numberText(), d) && std::isfinite(d)) {
          return RawValue::number(value.numberText());
        }
        fail(value, fmt::format("Float cannot represent non numeric value: {}", inspectJson(value)));
        return std::nullopt;
      }
      case Builtin::String:
        if (value.isString()) return RawValue::text(value.asString());
        if (value.isNumber()) return RawValue::number(value.numberText());
        fail(value, fmt::format("String cannot represent a non string value: {}", inspectJson(value)));
        return std::nullopt;
      case Builtin::Boolean:
        if (value.isBool()) return RawValue::boolean(value.asBool());
        fail(value, fmt::format("Boolean cannot represent a non boolean value: {}", inspectJson(value)));
        return std::nullopt;
      case Builtin::ID:
        if (value.isString()) return RawValue::text(value.asString());
        if (value.isNumber()) return RawValue::number(value.numberText());
        fail(value, fmt::format("ID cannot represent value: {}", inspectJson(value)));
        return std::nullopt;
      case Builtin::None: break;
    }
    return untypedJson(value);
  }

  // A custom scalar's value, kept as it is.
  static RawValue untypedJson(const JsonValue& value) {
    switch (value.kind()) {
      case JsonKind::Null: return RawValue::null();
      case JsonKind::Bool: return RawValue::boolean(value.asBool());
      case JsonKind::Number: return RawValue::number(value.numberText());
      case JsonKind::String: return RawValue::text(value.asString());
      case JsonKind::Array: {
        std::vector<RawValue> out;
        out.reserve(value.size());
        for (const JsonValue& e : value.elements()) out.push_back(untypedJson(e));
        return RawValue::list(std::move(out));
      }
      case JsonKind::Object: {
        std::vector<RawMember> out;
        out.reserve(value.size());
        for (const JsonMember& m : value.members()) out.push_back(RawMember{m.key, untypedJson(m.value)});
        return RawValue::object(std::move(out));
      }
    }
    return RawValue::null();
  }

  OnError onError_;
  std::string path_;
  bool stopped_ = false;
};

GraphqlError errorAt(std::string message, ast::Location loc) {
  GraphqlError e = makeError(std::move(message));
  e.locations.push_back(Location{static_cast<int>(loc.line), static_cast<int>(loc.column)});
  return e;
}

}  // namespace

InputCoercion coerceInputValue(const JsonValue& value, const Type& type) {
  InputCoercion out;
  bool failed = false;
  JsonCoercer coercer([&](std::string_view path, const JsonValue&, std::string message) {
    if (!failed) {
      failed = true;
      out.message = std::move(message);
      out.path = std::string(path);
    }
    return false;
  });
  auto v = coercer.coerce(value, type);
  if (!failed) out.value = std::move(v);
  return out;
}

VariableCoercion coerceVariableValues(const Schema& schema, const ast::OperationDefinition& operation,
                                      const JsonValue& inputs) {
  TypePool pool(schema);
  std::vector<const Type*> types;
  types.reserve(operation.variableDefinitions.size());
  for (const ast::VariableDefinition* def : operation.variableDefinitions) types.push_back(pool.fromAst(*def->type));
  return coerceVariableValues(operation, types, inputs);
}

DocumentVariableTypes::DocumentVariableTypes(const Schema& schema, const ast::Document& document)
    : pool_(std::make_unique<TypePool>(schema)) {
  for (const ast::Definition* d : document.definitions()) {
    const auto* op = d->as<ast::OperationDefinition>();
    if (op == nullptr) continue;
    Operation entry{op, {}};
    entry.types.reserve(op->variableDefinitions.size());
    for (const ast::VariableDefinition* def : op->variableDefinitions) entry.types.push_back(pool_->fromAst(*def->type));
    operations_.push_back(std::move(entry));
  }
}

DocumentVariableTypes::~DocumentVariableTypes() = default;

std::optional<std::span<const Type* const>> DocumentVariableTypes::of(const ast::OperationDefinition& operation) const {
  for (const Operation& entry : operations_) {
    if (entry.operation == &operation) return std::span<const Type* const>(entry.types);
  }
  return std::nullopt;
}

VariableCoercion coerceVariableValues(const ast::OperationDefinition& operation, std::span<const Type* const> types,
                                      const JsonValue& inputs) {
  VariableCoercion out;
  bool limitReached = false;
  auto addError = [&](GraphqlError err) {
    if (limitReached) return false;
    if (out.errors.size() >= kMaxVariableErrors) {
      limitReached = true;
      out.errors.push_back(makeError("Too many errors processing variables, error limit reached. Execution aborted."));
      return false;
    }
    out.errors.push_back(std::move(err));
    return true;
  };

  out.values.reserve(operation.variableDefinitions.size());
  std::size_t index = 0;
  for (const ast::VariableDefinition* def : operation.variableDefinitions) {
    if (limitReached) break;
    std::string_view name = def->variable->name.value;
    const Type* type = index < types.size() ? types[index] : nullptr;
    ++index;
    if (type == nullptr || !type->isInputType()) {
      addError(errorAt(fmt::format("Variable \"${}\" expected value of type \"{}\" which cannot be used as an input type.",
                                   name, ast::printType(*def->type)),
                       def->type->loc));
      continue;
    }
    const JsonValue* given = inputs.find(name);
    if (given == nullptr) {
      if (def->defaultValue != nullptr) {
        if (auto d = coerceLiteral(*def->defaultValue, *type, nullptr)) out.values.set(std::string(name), std::move(*d));
      } else if (type->isNonNull()) {
        addError(errorAt(fmt::format("Variable \"${}\" of required type \"{}\" was not provided.", name, type->toString()),
                         def->loc));
      }
      continue;
    }
    if (given->isNull() && type->isNonNull()) {
      addError(errorAt(fmt::format("Variable \"${}\" of non-null type \"{}\" must not be null.", name, type->toString()),
                       def->loc));
      continue;
    }
    JsonCoercer coercer([&](std::string_view path, const JsonValue& invalid, std::string message) {
      std::string prefix = fmt::format("Variable \"${}\" got invalid value {}", name, inspectJson(invalid));
      if (!path.empty()) prefix += fmt::format(" at \"{}{}\"", name, path);
      return addError(errorAt(prefix + "; " + message, def->loc));
    });
    auto v = coercer.coerce(*given, *type);
    if (v) out.values.set(std::string(name), std::move(*v));
  }
  return out;
}

// ---- Argument maps --------------------------------------------------------------------------

ArgumentCoercion coerceArgumentValues(std::span<const InputValue> definitions, ast::NodeList<ast::Argument> given,
                                      const VariableValues& variables, ast::Location owner) {
  ArgumentCoercion out;
  for (const InputValue& def : definitions) {
    const ast::Argument* node = nullptr;
    for (const ast::Argument* a : given) {
      if (a->name.value == def.name()) node = a;  // a repeated argument's last value wins
    }
    const Type& type = def.type();
    if (node == nullptr) {
      if (auto d = coerceDefaultValue(def)) {
        out.values.set(def.name(), std::move(*d));
      } else if (type.isNonNull()) {
        out.error = errorAt(
            fmt::format("Argument \"{}\" of required type \"{}\" was not provided.", def.name(), type.toString()), owner);
        return out;
      }
      continue;
    }
    const ast::Value& value = *node->value;
    bool isNull = value.kind == ast::ValueKind::Null;
    if (const auto* var = value.as<ast::Variable>()) {
      const RawValue* v = variables.find(var->name.value);
      if (v == nullptr) {
        if (auto d = coerceDefaultValue(def)) {
          out.values.set(def.name(), std::move(*d));
        } else if (type.isNonNull()) {
          out.error = errorAt(fmt::format("Argument \"{}\" of required type \"{}\" was provided the variable \"${}\" "
                                          "which was not provided a runtime value.",
                                          def.name(), type.toString(), var->name.value),
                              value.loc);
          return out;
        }
        continue;
      }
      isNull = v->isNull();
    }
    if (isNull && type.isNonNull()) {
      out.error = errorAt(
          fmt::format("Argument \"{}\" of non-null type \"{}\" must not be null.", def.name(), type.toString()), value.loc);
      return out;
    }
    auto c = coerceLiteral(value, type, &variables);
    if (!c) {
      out.error = errorAt(fmt::format("Argument \"{}\" has invalid value {}.", def.name(), ast::printValue(value)), value.loc);
      return out;
    }
    out.values.set(def.name(), std::move(*c));
  }
  return out;
}

}  // namespace graph::runtime
