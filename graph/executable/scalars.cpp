// Scalars: String, ID and Boolean into the response, and the coercions of argument values.
#include <utility>

#include "graph/executable/execution.h"
#include "graph/runtime/scalar_coercion.h"

namespace executable {
namespace {

// The coercion's outcome, its error placed at the argument's path.
template <class T>
Unmarshalled<T> withPath(const rt::FieldContext& ctx, errors::Result<T> r) {
  // Any error wins over the value: on failure only the message is carried over, and out.value
  // keeps its initial state.
  Unmarshalled<T> out;
  if (r.err) {
    out.error = ctx.errorHere(r.err.message());
    return out;
  }
  out.value = std::move(r.value);
  return out;
}

}  // namespace

// The context and the selections stay unnamed because writing a scalar uses neither.
rt::Written marshalNString2string(const rt::FieldContext&, const rt::Selections&, std::string_view v,
                                  rt::JsonWriter& w) {
  return rt::marshalString(w, v);
}

rt::Written marshalNID2string(const rt::FieldContext&, const rt::Selections&, std::string_view v, rt::JsonWriter& w) {
  return rt::marshalID(w, v);
}

// Takes an optional that owns its text; the overload below takes an optional view, so a caller
// holding only a view need not build a std::string.
rt::Written marshalOString2string(const rt::FieldContext&, const rt::Selections&, const std::optional<std::string>& v,
                                  rt::JsonWriter& w) {
  return rt::marshalOptionalString(w, v);
}

rt::Written marshalOString2string(const rt::FieldContext&, const rt::Selections&,
                                  const std::optional<std::string_view>& v, rt::JsonWriter& w) {
  return rt::marshalOptionalString(w, v);
}

rt::Written marshalNBoolean2bool(const rt::FieldContext&, const rt::Selections&, bool v, rt::JsonWriter& w) {
  return rt::marshalBoolean(w, v);
}

Unmarshalled<std::string> unmarshalNString2string(const rt::FieldContext& ctx, const rt::RawValue& v) {
  return withPath(ctx, rt::coerceString(v));
}

Unmarshalled<std::string> unmarshalNID2string(const rt::FieldContext& ctx, const rt::RawValue& v) {
  return withPath(ctx, rt::coerceId(v));
}

Unmarshalled<std::optional<std::string>> unmarshalOString2string(const rt::FieldContext& ctx, const rt::RawValue& v) {
  return withPath(ctx, rt::coerceOptionalString(v));
}

// The result stays optional, so a missing number remains distinct from 0, unlike a missing Boolean
// in unmarshalOBoolean2bool.
Unmarshalled<std::optional<std::int64_t>> unmarshalOInt2int64(const rt::FieldContext& ctx, const rt::RawValue& v) {
  return withPath(ctx, rt::coerceOptionalInt(v));
}

Unmarshalled<bool> unmarshalOBoolean2bool(const rt::FieldContext& ctx, const rt::RawValue& v) {
  errors::Result<std::optional<bool>> r = rt::coerceOptionalBoolean(v);
  // An empty optional becomes false, so the caller cannot tell a missing Boolean from an explicit
  // false. The error is moved along with it, so withPath still reports a failed coercion instead
  // of passing on that false.
  return withPath(ctx, errors::Result<bool>{r.value.value_or(false), std::move(r.err)});
}

}  // namespace executable
