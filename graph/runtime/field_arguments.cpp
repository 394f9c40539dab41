/*
 * Turns the arguments written on a field into typed values and ties them to the field's context.
 * buildField pushes the context, has the raw argument map built, and passes it to parseArguments,
 * which picks a coercion for each definition from its schema type. A failure at any of these steps
 * after the push is recorded at the field and also returned, so the caller just has to stop.
 */
#include "graph/runtime/field_arguments.h"

#include <exception>
#include <string>
#include <utility>

#include "graph/runtime/scalar_coercion.h"

namespace graph::runtime {
namespace {

// How an argument's value is coerced, chosen by its type.
enum class Coercion { Text, Id, OptionalText, OptionalId, Int, Float, Boolean, Raw };

// Nullability matters here for String and ID alone: String! gives Text and String gives
// OptionalText, while Int! and Int both give Int. Lists, enums, input objects and other scalars
// stay Raw.
Coercion coercionOf(const Type& type) {
  const NamedType* named = type.nullableType().asNamed();
  if (named == nullptr || !named->isScalar()) return Coercion::Raw;
  const std::string_view name = named->name();
  const bool nonNull = type.isNonNull();
  if (name == "String") return nonNull ? Coercion::Text : Coercion::OptionalText;
  if (name == "ID") return nonNull ? Coercion::Id : Coercion::OptionalId;
  if (name == "Int") return Coercion::Int;
  if (name == "Float") return Coercion::Float;
  if (name == "Boolean") return Coercion::Boolean;
  return Coercion::Raw;
}

// The value of an argument the raw map lacks.
ArgumentValue absentValue(Coercion c) {
  // Absence is not an error at this stage, even for a non-null type; monostate stands for "none".
  switch (c) {
    case Coercion::Text:
    case Coercion::Id: return std::string();
    case Coercion::Boolean: return false;
    default: return std::monostate();
  }
}

// Maps an empty optional to monostate, so a null argument ends up the same as an absent one.
template <class T>
errors::Result<ArgumentValue> optionally(errors::Result<std::optional<T>> r) {
  if (r.err) return {ArgumentValue(), std::move(r.err)};
  return {r.value ? ArgumentValue(std::move(*r.value)) : ArgumentValue(), {}};
}

template <class T>
errors::Result<ArgumentValue> plainly(errors::Result<T> r) {
  if (r.err) return {ArgumentValue(), std::move(r.err)};
  return {ArgumentValue(std::move(r.value)), {}};
}

errors::Result<ArgumentValue> coerce(Coercion c, const RawValue& v) {
  switch (c) {
    case Coercion::Text: return plainly(coerceString(v));
    case Coercion::Id: return plainly(coerceId(v));
    case Coercion::OptionalText: return optionally(coerceOptionalString(v));
    case Coercion::OptionalId: return optionally(coerceOptionalId(v));
    case Coercion::Int: return optionally(coerceOptionalInt(v));
    case Coercion::Float: return optionally(coerceOptionalFloat(v));
    case Coercion::Boolean: {
      errors::Result<std::optional<bool>> r = coerceOptionalBoolean(v);
      if (r.err) return {ArgumentValue(), std::move(r.err)};
      // Null becomes false, so readers of the argument cannot tell the two apart.
      return {ArgumentValue(r.value.value_or(false)), {}};
    }
    case Coercion::Raw: break;
  }
  return {ArgumentValue(v), {}};
}

// Records `err` at `fc` and hands back its message as the builder's error.
errors::Error recorded(const FieldContext& fc, GraphqlError err) {
  // The message has to be copied before the record is moved away on the next line.
  errors::Error out(err.message);
  fc.addError(std::move(err));
  return out;
}

}  // namespace

ParsedArguments parseArguments(const FieldContext& ctx, const ArgumentMap& raw,
                               std::span<const InputValue> definitions) {
  ParsedArguments p;
  for (const InputValue& definition : definitions) {
    const std::string_view name = definition.name();
    const Coercion c = coercionOf(definition.type());
    const RawValue* v = raw.find(name);
    if (v == nullptr) {
      // An entry is set even without a value, so a lookup by a declared name finds something.
      p.args.set(name, absentValue(c));
      continue;
    }
    errors::Result<ArgumentValue> got = coerce(c, *v);
    if (got.err) {
      // The temporary argument link adds the name to the error's path. Arguments parsed earlier
      // stay in `p.args`, so callers must check ok() before using them.
      p.error = ctx.pushArgument(name).errorHere(got.err.message());
      return p;
    }
    p.args.set(name, std::move(got.value));
  }
  return p;
}

errors::Error buildField(const FieldContext& parent, const CollectedField& f, const Field& definition,
                         std::string_view object, bool method, bool resolver, FieldContext::ChildLookup children,
                         BuiltField& out) {
  // Done before the try block because the handler below needs a complete `out.fc` to record a
  // fault; an exception from the push itself reaches the caller.
  out.fc = parent.pushField(object, f, method, resolver, children);
  try {
    ArgumentCoercion raw =
        coerceArgumentValues(definition.arguments(), f.field->arguments, out.fc.operation().variables, f.field->loc);
    if (!raw.ok()) return recorded(out.fc, std::move(*raw.error));
    ParsedArguments parsed = parseArguments(out.fc, raw.values, definition.arguments());
    if (!parsed.ok()) return recorded(out.fc, std::move(*parsed.error));
    out.args = std::move(parsed.args);
    // Set last, once the values sit in their final place. On a failed build `fc.args` is not set
    // here.
    out.fc.args = &out.args;
    return {};
  } catch (...) {
    // The recover function's record is what gets stored, and its message, not the exception's
    // text, is what the caller receives.
    return recorded(out.fc, out.fc.recoverFault(std::current_exception()));
  }
}

}  // namespace graph::runtime
