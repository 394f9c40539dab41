/*
 * Turns raw input values into the C++ types of the built-in scalars. Each coercion switches or
 * tests on the raw kind and returns a result pairing a value with an error, where an empty error
 * means success. Failures go through two message helpers, one naming just the kind and one also
 * quoting the text. The optional variants wrap the plain ones and differ only in how they treat
 * null.
 */
#include "graph/runtime/scalar_coercion.h"

#include <utility>

#include <fmt/format.h>

#include "graph/runtime/ast.h"
#include "graph/runtime/coercion_support.h"
#include "pkg/text/ascii.h"

namespace graph::runtime {
namespace {

using coercion::IntParse;
using coercion::parseDecimalInt;
using coercion::parseDouble;
using coercion::shortestFixed;

errors::Error notA(const RawValue& value, std::string_view what) {
  return errors::Error(fmt::format("{} is not {}", rawKindName(value.kind()), what));
}

// `string "4x" is not an int`, `number 1.5 is not an int`.
errors::Error notAWithText(const RawValue& value, std::string_view what) {
  // Text is printed as a quoted string literal, while a number is shown exactly as it was
  // received.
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
  // Floats must be caught before delegating, because the string form differs: 1.5 gives "1.500000"
  // here but "1.5" from coerceString.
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
    // Float literals land here as well, so even 2.0 is refused rather than truncated.
    default: break;
  }
  return {0, notA(value, "an int")};
}

errors::Result<double> coerceFloat(const RawValue& value) {
  switch (value.kind()) {
    // Integers beyond 2^53 in magnitude may be rounded: 9007199254740993 becomes 9007199254740992.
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
    // Any text succeeds: "TRUE" gives true, while "yes" and "1" give false without an error. The
    // length test comes first, so only four-byte texts are lowercased.
    return {t.size() == 4 && text::asciiLowered(t) == "true", {}};
  }
  return {false, notA(value, "a bool")};
}

namespace {

// Null has to be handled before the plain coercion runs, since coerceString would turn it into the
// text "null". On failure the error is passed on and the placeholder value is dropped, so callers
// see none together with an error.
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

}  // namespace graph::runtime
