/*
 * Turns literals of a document into RawValues that fit an input type, and keeps coerced variables
 * and arguments in small vectors searched by name. coerceLiteral recurses through the type: it
 * settles variables first, then non-null and null, then lists, input objects and leaves. A leaf
 * passes leafLiteralError before it is converted, and the conversions rely on that for the node
 * kind they cast to. An input field left out goes through coerceDefaultValue, which calls
 * coerceLiteral again with no variables. An empty optional means failure throughout that
 * recursion, while a null literal succeeds with a null RawValue.
 */
#include "graph/runtime/values.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "graph/runtime/coercion_support.h"

namespace graph::runtime {
using coercion::Builtin;
using coercion::IntParse;
using coercion::builtinOf;
using coercion::enumSuggestions;
using coercion::parseDecimalInt;
using coercion::parseDouble;

// ---- Variables and argument maps ------------------------------------------------------------

const RawValue* VariableValues::find(std::string_view name) const {
  for (const Entry& e : values_) {
    if (e.name == name) return &e.value;
  }
  return nullptr;
}

// Replaces the value in place when the name exists, so names stay unique and keep the position of
// their first set. Appending may reallocate the vector, so a pointer from find() must not be held
// across a call that adds a name.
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

// Replaces or appends as VariableValues::set does, but the entry stores the view and not a copy of
// the name, so the characters behind `name` must outlive the map.
void ArgumentMap::set(std::string_view name, RawValue value) {
  for (ArgumentEntry& e : entries_) {
    if (e.name == name) {
      e.value = std::move(value);
      return;
    }
  }
  entries_.push_back(ArgumentEntry{name, std::move(value)});
}

// ---- Literals -------------------------------------------------------------------------------

namespace {

// An integer literal as a raw value: Int within 64 bits, else a Float of the same text.
RawValue intLiteralValue(std::string_view text) {
  int64_t n = 0;
  if (parseDecimalInt(text, false, n) == IntParse::Ok) return RawValue::integer(n);
  double d = 0;
  parseDouble(text, d);
  // The text goes along with the double because the double may round: 9223372036854775809 does not
  // fit 64 bits, and its nearest double is 9223372036854775808.
  return RawValue::floating(d, std::string(text));
}

RawValue floatLiteralValue(std::string_view text) {
  double d = 0;
  parseDouble(text, d);
  return RawValue::floating(d, std::string(text));
}

// True only when the node itself is a variable without an entry; a list or object that merely
// contains one is not missing. A variable supplied as null has an entry and so does not count,
// while without a variable map any variable is missing.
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
    // An enum name becomes plain text, so `RED` and `"RED"` give the same kind of value here.
    case ast::ValueKind::Enum: return RawValue::text(std::string(value.as<ast::EnumValue>()->value));
    case ast::ValueKind::List: {
      std::vector<RawValue> out;
      for (const ast::Value* item : value.as<ast::ListValue>()->values) out.push_back(untypedLiteral(*item, variables));
      return RawValue::list(std::move(out));
    }
    case ast::ValueKind::Object: {
      std::vector<RawMember> out;
      for (const ast::ObjectField* f : value.as<ast::ObjectValue>()->fields) {
        // This has to come before the conversion, which would turn the missing variable into null
        // and add a member for it.
        if (isMissingVariable(*f->value, variables)) continue;
        RawValue v = untypedLiteral(*f->value, variables);
        // A repeated name overwrites the earlier member where it stands: `{a: 1, b: 2, a: 3}`
        // gives a = 3, then b = 2.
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

// Works on the kind of the literal and, for enums and Int, on its text. Passing this check is what
// lets coerceLiteral cast the node without testing the result.
std::optional<std::string> leafLiteralError(const NamedType& type, const ast::Value& value) {
  const ast::ValueKind kind = value.kind;
  if (type.isEnum()) {
    if (kind != ast::ValueKind::Enum) {
      // The printed form serves both the message and the suggestions, so a string literal appears
      // with its quotes.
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
      // The kind is already Int, so a failed parse is reported as a range error:
      // 9223372036854775807 passes and 9223372036854775808 does not.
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
  // Variables come before the non-null type is unwrapped, because null must be checked against the
  // outer type. The stored value is returned as it is, without another coercion to `type`.
  if (const auto* var = value.as<ast::Variable>()) {
    const RawValue* v = variables ? variables->find(var->name.value) : nullptr;
    if (v == nullptr) return std::nullopt;
    if (v->isNull() && type.isNonNull()) return std::nullopt;
    return *v;
  }
  if (type.isNonNull()) {
    // Null has to be refused before unwrapping, since the inner type would accept it below.
    if (value.kind == ast::ValueKind::Null) return std::nullopt;
    return coerceLiteral(value, *type.ofType(), variables);
  }
  // Standing ahead of the list case, this makes `null` for a list type null itself and not a list
  // holding null.
  if (value.kind == ast::ValueKind::Null) return RawValue::null();

  if (type.isList()) {
    const Type& itemType = *type.ofType();
    if (const auto* list = value.as<ast::ListValue>()) {
      std::vector<RawValue> items;
      items.reserve(list->values.size());
      for (const ast::Value* item : list->values) {
        // Handled before the recursive call, which would report a missing variable as a failure
        // even where the item may be null.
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
    // The recursion wraps once per list level, so `5` against `[[Int]]` becomes `[[5]]`.
    std::vector<RawValue> one;
    one.push_back(std::move(*c));
    return RawValue::list(std::move(one));
  }

  const NamedType& named = *type.asNamed();
  if (named.isInputObject()) {
    const auto* object = value.as<ast::ObjectValue>();
    if (object == nullptr) return std::nullopt;
    // One undeclared field name fails the whole object, even if its value is a missing variable.
    for (const ast::ObjectField* f : object->fields) {
      if (named.inputField(f->name.value) == nullptr) return std::nullopt;
    }
    std::vector<RawMember> members;
    members.reserve(named.inputFields().size());
    // Walking the definitions and not the literal puts the members in schema order, whatever order
    // the document uses.
    for (const InputValue& field : named.inputFields()) {
      const ast::ObjectField* given = findObjectField(*object, field.name());
      // A missing variable counts as an omitted field: for `b: Int = 5`, `{b: $x}` without `$x`
      // gives 5. A written null is not an omission, so `{b: null}` stays null.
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
      // An integer literal for a Float keeps its integer form when it fits 64 bits, so `3` yields
      // an Int RawValue and readers of Float values must accept both.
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
  // Reached for custom scalars, whose literal may hold nested variables, hence `variables` is
  // passed on.
  return untypedLiteral(value, variables);
}

// None stands both for no default and for a default that does not fit, so the callers that need
// the difference test defaultValue() first.
std::optional<RawValue> coerceDefaultValue(const InputValue& definition) {
  if (definition.defaultValue() == nullptr) return std::nullopt;
  return coerceLiteral(*definition.defaultValue(), definition.type(), nullptr);
}

}  // namespace graph::runtime
