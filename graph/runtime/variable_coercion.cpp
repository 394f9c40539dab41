/*
 * Checks the JSON variables of a request against their declared types and gathers the coerced
 * values together with located errors. coerceVariableValues walks the definitions in order and
 * runs a fresh JsonCoercer over each value that is supplied and passes the null check, while
 * defaults, being literals, go through coerceLiteral. The coercer recurses through type and value
 * together and hands faults to a callback, whose result decides whether it carries on. Types come
 * from a TypePool, made for a single call or kept by DocumentVariableTypes for reuse across
 * requests. coerceInputValue drives the same coercer for a single value and stops at the first
 * fault.
 */
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "graph/runtime/coercion_support.h"
#include "graph/runtime/inspect.h"
#include "graph/runtime/validation/suggestions.h"
#include "graph/runtime/values.h"

namespace graph::runtime {
using coercion::Builtin;
using coercion::IntParse;
using coercion::builtinOf;
using coercion::enumSuggestions;
using coercion::errorAt;
using coercion::parseDecimalInt;
using coercion::parseDouble;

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

  // An empty result means that a fault was passed to fail() or that coercing had already stopped;
  // a null accepted by the type comes back as a null RawValue. Callers therefore need not report
  // anything themselves, only give up the enclosing value.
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
        // The lone value gets no index in the path: `"x"` against `[Int]` is reported at "" and
        // not at "[0]".
        auto c = coerce(value, itemType);
        if (!c) return std::nullopt;
        std::vector<RawValue> one;
        one.push_back(std::move(*c));
        return RawValue::list(std::move(one));
      }
      std::vector<RawValue> items;
      items.reserve(value.size());
      // A bad element does not end the loop, so later faults are found too: `[1, "a", 2, "b"]`
      // against `[Int]` reports "[1]" and "[3]". Once this is false the result is lost, and
      // further elements are coerced just for their errors.
      bool valid = true;
      std::size_t index = 0;
      for (const JsonValue& element : value.elements()) {
        if (stopped_) return std::nullopt;
        std::size_t mark = path_.size();
        path_ += '[';
        path_ += std::to_string(index++);
        path_ += ']';
        auto c = coerce(element, itemType);
        // Cutting back to the mark before looking at the result gives the next sibling the same
        // prefix, whether or not this element failed.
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
  // After the callback has returned false, later faults are dropped without calling it again. The
  // path is handed over as a view of path_, which changes as coercing goes on, so a callback that
  // keeps it must copy it.
  void fail(const JsonValue& value, std::string message) {
    if (stopped_) return;
    if (!onError_(path_, value, std::move(message))) stopped_ = true;
  }

  // Makes two passes, declared fields first and supplied keys second. Missing or ill-typed fields
  // are thus reported before unknown ones, and the members come out in schema order.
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
      // Only an absent key takes the default. A key given as null goes on to coerce(), which keeps
      // the null or refuses it for a non-null type.
      if (given == nullptr) {
        if (field.defaultValue() != nullptr) {
          if (auto d = coerceDefaultValue(field)) {
            members.push_back(RawMember{std::string(field.name()), std::move(*d)});
          }
        } else if (field.type().isNonNull()) {
          // There is no value to point at, so the fault is placed on the enclosing object and its
          // path does not include the field name.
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
      // The candidate names are gathered inside the loop, past this test, so an object without
      // unknown keys never pays for them.
      if (type.inputField(m.key) != nullptr) continue;
      std::vector<std::string_view> names;
      names.reserve(type.inputFields().size());
      for (const InputValue& f : type.inputFields()) names.push_back(f.name());
      auto suggestions = validation::suggestionList(m.key, names);
      fail(value, fmt::format("Field \"{}\" is not defined by type \"{}\".{}", m.key.view(), type.name(),
                              validation::didYouMean(suggestions)));
      valid = false;
    }
    if (!valid) return std::nullopt;
    return RawValue::object(std::move(members));
  }

  // JSON has no enum tokens, so a string holding the name is what is accepted here, whereas
  // leafLiteralError refuses a string literal for an enum.
  std::optional<RawValue> coerceEnum(const JsonValue& value, const NamedType& type) {
    if (!value.isString()) {
      std::string shown = inspectJson(value);
      fail(value, fmt::format("Enum \"{}\" cannot represent non-string value: {}.{}", type.name(), shown,
                              enumSuggestions(type, shown)));
      return std::nullopt;
    }
    const std::string_view name = value.asString();
    if (type.enumValue(name) == nullptr) {
      fail(value, fmt::format("Value \"{}\" does not exist in \"{}\" enum.{}", name, type.name(),
                              enumSuggestions(type, name)));
      return std::nullopt;
    }
    return RawValue::jsonText(value);
  }

  std::optional<RawValue> coerceScalar(const JsonValue& value, const NamedType& type) {
    switch (builtinOf(type)) {
      case Builtin::Int: {
        if (value.isNumber() || value.isString()) {
          const std::string_view text = value.isNumber() ? value.numberText() : value.asString();
          int64_t n = 0;
          // Strings are parsed as well as numbers, and the flag tells the parser which of the two
          // it has. The parsed number serves as a check and is then discarded; the result is made
          // from the JSON value.
          IntParse p = parseDecimalInt(text, value.isString(), n);
          if (p == IntParse::Ok) return RawValue::jsonText(value);
          // Range faults get their own message, so 9223372036854775808 is told apart from "x",
          // which drops through to the non-integer message below.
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
        // A number too large for a double, such as 1e999, is refused whether the parse fails or
        // yields infinity. Strings are not accepted, unlike for Int.
        if (value.isNumber() && parseDouble(value.numberText(), d) && std::isfinite(d)) {
          return RawValue::jsonText(value);
        }
        fail(value, fmt::format("Float cannot represent non numeric value: {}", inspectJson(value)));
        return std::nullopt;
      }
      case Builtin::String:
        if (value.isString() || value.isNumber()) return RawValue::jsonText(value);
        fail(value, fmt::format("String cannot represent a non string value: {}", inspectJson(value)));
        return std::nullopt;
      case Builtin::Boolean:
        if (value.isBool()) return RawValue::boolean(value.asBool());
        fail(value, fmt::format("Boolean cannot represent a non boolean value: {}", inspectJson(value)));
        return std::nullopt;
      case Builtin::ID:
        if (value.isString() || value.isNumber()) return RawValue::jsonText(value);
        fail(value, fmt::format("ID cannot represent value: {}", inspectJson(value)));
        return std::nullopt;
      case Builtin::None: break;
    }
    // A custom scalar takes whatever JSON it is given. Top-level null never gets here, since
    // coerce() returns earlier, so the Null case in untypedJson serves nulls nested in arrays and
    // objects.
    return untypedJson(value);
  }

  // A custom scalar's value, kept as it is.
  static RawValue untypedJson(const JsonValue& value) {
    switch (value.kind()) {
      case JsonKind::Null: return RawValue::null();
      case JsonKind::Bool: return RawValue::boolean(value.asBool());
      case JsonKind::Number:
      case JsonKind::String: return RawValue::jsonText(value);
      case JsonKind::Array: {
        std::vector<RawValue> out;
        out.reserve(value.size());
        for (const JsonValue& e : value.elements()) out.push_back(untypedJson(e));
        return RawValue::list(std::move(out));
      }
      case JsonKind::Object: {
        std::vector<RawMember> out;
        out.reserve(value.size());
        for (const JsonMember& m : value.members()) out.push_back(RawMember{m.key.str(), untypedJson(m.value)});
        return RawValue::object(std::move(out));
      }
    }
    return RawValue::null();
  }

  OnError onError_;
  // Grows on the way into a field or element and is cut back on the way out, so it names the value
  // being coerced, as in ".list[1]". It is empty at the top value.
  std::string path_;
  // Never reset, so a coercer that has stopped stays stopped; this is why a new one is built for
  // each variable.
  bool stopped_ = false;
};

}  // namespace

// Returning false from the callback stops the coercer at the first fault, and that fault supplies
// `message` and `path`. `value` is set only when no fault was reported, and it may then hold a
// null RawValue.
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
  // The pool owns the list and non-null wrappers that `types` may point to, so it has to live
  // until the delegated call returns.
  TypePool pool(schema);
  std::vector<const Type*> types;
  types.reserve(operation.variableDefinitions.size());
  // An unknown type name leaves a null entry instead of being skipped, which keeps the entries
  // lined up with the definitions.
  for (const ast::VariableDefinition* def : operation.variableDefinitions) types.push_back(pool.fromAst(*def->type));
  return coerceVariableValues(operation, types, inputs);
}

DocumentVariableTypes::DocumentVariableTypes(const Schema& schema, const ast::Document& document)
    : pool_(std::make_unique<TypePool>(schema)) {
  for (const ast::Definition* d : document.definitions()) {
    const auto* op = d->as<ast::OperationDefinition>();
    if (op == nullptr) continue;
    // The entry records the operation's address, which is the key that of() looks for.
    Operation entry{op, {}};
    entry.types.reserve(op->variableDefinitions.size());
    for (const ast::VariableDefinition* def : op->variableDefinitions) entry.types.push_back(pool_->fromAst(*def->type));
    operations_.push_back(std::move(entry));
  }
}

DocumentVariableTypes::~DocumentVariableTypes() = default;

std::optional<std::span<const Type* const>> DocumentVariableTypes::of(const ast::OperationDefinition& operation) const {
  for (const Operation& entry : operations_) {
    // Operations are matched by identity, not by name or content, so the same query parsed a
    // second time is not found here.
    if (entry.operation == &operation) return std::span<const Type* const>(entry.types);
  }
  return std::nullopt;
}

VariableCoercion coerceVariableValues(const ast::OperationDefinition& operation, std::span<const Type* const> types,
                                      const JsonValue& inputs) {
  VariableCoercion out;
  bool limitReached = false;
  // Returns whether coercing may go on. Fifty errors are kept; the next one is replaced by the
  // limit message, for at most 51 entries. Exactly fifty faults therefore end without that
  // message.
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
    // A span shorter than the definitions is treated like an unknown type and reported below. The
    // index moves on before any `continue`, so later definitions still meet their own type.
    const Type* type = index < types.size() ? types[index] : nullptr;
    ++index;
    if (type == nullptr || !type->isInputType()) {
      addError(errorAt(fmt::format("Variable \"${}\" expected value of type \"{}\" which cannot be used as an input type.",
                                   name, ast::printType(*def->type)),
                       def->type->loc));
      // One unusable variable does not end the loop, so a single response can list faults of
      // several variables.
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
    // Caught here so that the message names the variable; the coercer would say "Expected
    // non-nullable type" instead. The default is not used either, since a given null counts as
    // supplied.
    if (given->isNull() && type->isNonNull()) {
      addError(errorAt(fmt::format("Variable \"${}\" of non-null type \"{}\" must not be null.", name, type->toString()),
                       def->loc));
      continue;
    }
    JsonCoercer coercer([&](std::string_view path, const JsonValue& invalid, std::string message) {
      std::string prefix = fmt::format("Variable \"${}\" got invalid value {}", name, inspectJson(invalid));
      // The path starts with its own "." or "[", so it can follow the name directly: "in" and
      // ".list[1]" give "in.list[1]". A fault in the top value itself adds no "at" part.
      if (!path.empty()) prefix += fmt::format(" at \"{}{}\"", name, path);
      // The result of addError goes back to the coercer, so reaching the limit also ends the walk
      // inside the current value.
      return addError(errorAt(prefix + "; " + message, def->loc));
    });
    auto v = coercer.coerce(*given, *type);
    // A variable with a fault gets no entry, which makes it look like one that was never supplied;
    // callers must check ok() before using the values.
    if (v) out.values.set(std::string(name), std::move(*v));
  }
  return out;
}

}  // namespace graph::runtime
