// What the coercions of input values share: the built-in scalars, the lexical forms of
// their numbers, enum suggestions and located errors. Internal to graph/runtime.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "graph/runtime/ast.h"
#include "graph/runtime/errors.h"
#include "graph/runtime/schema.h"

namespace graph::runtime::coercion {

enum class Builtin : uint8_t { None, Int, Float, String, Boolean, ID };

// Which built-in scalar `type` is; None for other types.
Builtin builtinOf(const NamedType& type);

// A decimal integer of the signed 64-bit range: an optional sign and digits.
enum class IntParse : uint8_t { Ok, NotInteger, OutOfRange };
IntParse parseDecimalInt(std::string_view text, bool allowPlus, int64_t& out);

// The whole text as a double (the grammar of a JSON or GraphQL number, and of strtod).
bool parseDouble(std::string_view text, double& out);

// The value in fixed-point notation with the fewest digits that read back the same.
std::string shortestFixed(double value);

// " Did you mean the enum value ...?" for the enum values of `type` close to `shown`; empty
// when none is close.
std::string enumSuggestions(const NamedType& type, std::string_view shown);

// An error with `message` located at `loc`.
GraphqlError errorAt(std::string message, ast::Location loc);

}  // namespace graph::runtime::coercion
