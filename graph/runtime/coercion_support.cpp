/*
 * Reads integers and doubles from text, prints doubles without an exponent, recognises the
 * built-in scalars, and builds enum hints and located errors. The functions are independent of one
 * another and keep no state between calls. Both parsers take the whole text or reject it, and
 * report failure through their return value.
 */
#include "graph/runtime/coercion_support.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/validation/suggestions.h"

namespace graph::runtime::coercion {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string_view> enumValueNames(const NamedType& type) {
  std::vector<std::string_view> names;
  names.reserve(type.enumValues().size());
  for (const EnumValue& v : type.enumValues()) names.push_back(v.name());
  return names;
}

}  // namespace

Builtin builtinOf(const NamedType& type) {
  // Both tests come before the names, so a scalar called `Int` that is not built in still gives
  // None.
  if (!type.isScalar() || !type.isBuiltIn()) return Builtin::None;
  std::string_view n = type.name();
  if (n == "Int") return Builtin::Int;
  if (n == "Float") return Builtin::Float;
  if (n == "String") return Builtin::String;
  if (n == "Boolean") return Builtin::Boolean;
  if (n == "ID") return Builtin::ID;
  return Builtin::None;
}

IntParse parseDecimalInt(std::string_view text, bool allowPlus, int64_t& out) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || (allowPlus && digits[0] == '+'))) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A sign alone leaves no digits and is NotInteger. With only digits left, the conversion below
  // can fail only on size: `12a` stops here, while thirty nines become OutOfRange.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return IntParse::NotInteger;
  // Parse the magnitude as unsigned and check the bounds of the signed range.
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return IntParse::OutOfRange;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMaxPositive + 1) return IntParse::OutOfRange;
    // The negative range reaches one further: `-9223372036854775808` has magnitude kMaxPositive +
    // 1, which has no positive int64_t to negate, so INT64_MIN is assigned directly.
    out = magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > kMaxPositive) return IntParse::OutOfRange;
    out = static_cast<int64_t>(magnitude);
  }
  return IntParse::Ok;
}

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
  // For a lone `+` nothing is left to read and `ptr` equals the end, so only `ec` shows that there
  // was no number.
  return ec == std::errc();
}

std::string shortestFixed(double value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest need over 320 characters.
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{:f}", value);
  return std::string(buf, ptr);
}

std::string enumSuggestions(const NamedType& type, std::string_view shown) {
  auto names = enumValueNames(type);
  auto suggestions = validation::suggestionList(shown, names);
  return validation::didYouMean("the enum value", suggestions);
}

GraphqlError errorAt(std::string message, ast::Location loc) {
  GraphqlError e = makeError(std::move(message));
  e.locations.push_back(Location{static_cast<int>(loc.line), static_cast<int>(loc.column)});
  return e;
}

}  // namespace graph::runtime::coercion
