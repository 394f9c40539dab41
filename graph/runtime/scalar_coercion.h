// The scalar coercions: what a resolver reads from a raw input value.
//
// What a scalar makes of a raw value:
//
//   raw value        String                 ID                     Int
//   text             unchanged              unchanged              parsed as a decimal integer
//   JSON number      its literal text       its literal text       its text parsed as a decimal integer
//   integer literal  decimal text           decimal text           the integer
//   float literal    shortest decimal text  fixed-point text with  error
//                    without exponent       six decimals
//   true / false     "true" / "false"       "true" / "false"       error
//   null             "null"                 "null"                 error
//   list or object   error                  error                  error
//
// An error names the kind received: "list is not a string", "bool is not an int"; a text
// or number that is no 64-bit decimal integer: `string "4x" is not an int`,
// `number 1.5 is not an int`. Boolean takes a truth value as it is and a text as true
// exactly when it equals "true" ignoring case; anything else is "<kind> is not a bool".
// Float takes numbers, integer and float literals and texts of a number. The optional
// forms give none for null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "graph/runtime/raw_value.h"
#include "pkg/errors/errors.h"

namespace graph::runtime {

errors::Result<std::string> coerceString(const RawValue& value);
errors::Result<std::string> coerceId(const RawValue& value);
errors::Result<int64_t> coerceInt(const RawValue& value);
errors::Result<double> coerceFloat(const RawValue& value);
errors::Result<bool> coerceBoolean(const RawValue& value);

errors::Result<std::optional<std::string>> coerceOptionalString(const RawValue& value);
errors::Result<std::optional<std::string>> coerceOptionalId(const RawValue& value);
errors::Result<std::optional<int64_t>> coerceOptionalInt(const RawValue& value);
errors::Result<std::optional<double>> coerceOptionalFloat(const RawValue& value);
errors::Result<std::optional<bool>> coerceOptionalBoolean(const RawValue& value);

}  // namespace graph::runtime
