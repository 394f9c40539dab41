/*
 * Types plain YAML scalars and turns the typed values, or raw text, into the strings and integers
 * that readers get. Two integer grammars meet here and must not be merged: resolvePlainScalar
 * reads file scalars, where 010 is ten, while parseInteger reads text, where 010 is eight. Input
 * that fits no form is not an error: a scalar falls back to text, an integer parse to nullopt, and
 * integerOfText turns that into 0. The functions share no state.
 */
#include "pkg/config/convert.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "pkg/text/ascii.h"

namespace config {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool oneOf(std::string_view s, std::initializer_list<std::string_view> options) {
  for (std::string_view o : options) {
    if (s == o) return true;
  }
  return false;
}

// Empty input fails, which is what keeps a lone "+" or "-" from passing as a number once its sign
// is cut off.
bool allOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// Matches [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isCoreFloat(std::string_view s) {
  size_t i = 0;
  // Moves the shared index past a run of digits and returns its length, so each caller decides
  // whether an empty run is allowed: "1." passes, while "." and "1e" fail.
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// Expects text that isCoreFloat or the all-digits check has accepted. The plus sign is cut because
// from_chars rejects it; "1e999" then fails as out of range and strtod yields infinity.
double parseCoreFloat(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  if (ec == std::errc() && end == body.data() + body.size()) return d;
  // Out of range: strtod gives the infinity or the underflowed value. The text is
  // already known to be a plain decimal number, so the locale plays no part.
  std::string copy(body);
  return std::strtod(copy.c_str(), nullptr);
}

// Gives nullopt both for leftover characters and for overflow. The callers check the digits
// beforehand, so for them nullopt can only mean that the number does not fit.
template <class T>
std::optional<T> parseWhole(std::string_view digits, int base) {
  T v{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Larger than any base in use, so the caller's single comparison with the base rejects this
  // character too.
  return 99;
}

}  // namespace

std::string lowerCase(std::string_view key) { return text::asciiLowered(key); }

Value resolvePlainScalar(std::string_view s) {
  if (oneOf(s, {"", "~", "null", "Null", "NULL"})) return Value();
  if (oneOf(s, {"true", "True", "TRUE"})) return Value::boolean(true);
  if (oneOf(s, {"false", "False", "FALSE"})) return Value::boolean(false);

  // Only an unsigned, lower-case prefix counts here. "+0x1F" drops through every later test and
  // stays text, although integerOfText still reads that text as 31.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    std::string_view digits = s.substr(2);
    bool octal = s[1] == 'o';
    bool valid = octal ? allOf(digits, [](char c) { return c >= '0' && c <= '7'; })
                       : allOf(digits, [](char c) { return digitValue(c) < 16; });
    if (valid) {
      if (auto v = parseWhole<std::int64_t>(digits, octal ? 8 : 16)) return Value::integer(*v);
      return Value::text(std::string(s));  // beyond 64 bits
    }
  }

  {
    std::string_view body = s;
    bool sign = !body.empty() && (body[0] == '+' || body[0] == '-');
    if (sign) body.remove_prefix(1);
    // This test has to come before isCoreFloat, which also accepts bare digits and would turn 12
    // into a float.
    if (allOf(body, isDigit)) {
      std::string_view literal = (s[0] == '+') ? body : s;  // from_chars takes '-' only
      if (auto v = parseWhole<std::int64_t>(literal, 10)) return Value::integer(*v);
      // For example, 9223372036854775808 is kept as the float 2^63, which truncateFloat later
      // reports as 0.
      return Value::number(parseCoreFloat(s));  // beyond 64 bits
    }
  }

  if (isCoreFloat(s)) return Value::number(parseCoreFloat(s));

  {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      negative = body[0] == '-';
      body.remove_prefix(1);
    }
    if (oneOf(body, {".inf", ".Inf", ".INF"})) {
      double inf = std::numeric_limits<double>::infinity();
      return Value::number(negative ? -inf : inf);
    }
  }
  // No sign is accepted here, unlike for infinity, so "-.nan" is text.
  if (oneOf(s, {".nan", ".NaN", ".NAN"})) {
    return Value::number(std::numeric_limits<double>::quiet_NaN());
  }
  return Value::text(std::string(s));
}

std::string formatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The longest fixed form of a finite double (5e-324) has 2 + 323 + 17 characters.
  std::array<char, 400> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buf.data(), end);
}

std::int64_t truncateFloat(double value) {
  // Both bounds are powers of two and exact as doubles: [-2^63, 2^63).
  constexpr double kLimit = 9223372036854775808.0;
  // The check must precede the cast, because converting a double that does not fit is undefined
  // behaviour. The upper bound is excluded since 2^63 itself does not fit, while -2^63 does.
  if (std::isnan(value) || value >= kLimit || value < -kLimit) return 0;
  return static_cast<std::int64_t>(value);
}

std::string textOf(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kText: return value.asText();
    case Value::Kind::kInteger: return std::to_string(value.asInteger());
    case Value::Kind::kFloat: return formatFloat(value.asFloat());
    case Value::Kind::kBool: return value.asBool() ? "true" : "false";
    case Value::Kind::kNull:
    case Value::Kind::kComposite: break;
  }
  return {};
}

std::int64_t integerOf(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kText: return integerOfText(value.asText());
    case Value::Kind::kInteger: return value.asInteger();
    case Value::Kind::kFloat: return truncateFloat(value.asFloat());
    case Value::Kind::kBool: return value.asBool() ? 1 : 0;
    case Value::Kind::kNull:
    case Value::Kind::kComposite: break;
  }
  return 0;
}

// Gathers the digits as an unsigned magnitude and applies the sign last, so that the lowest 64-bit
// value can be read without overflow.
std::optional<std::int64_t> parseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  // A single "0" is too short for this branch and stays decimal. "08" enters it, gets base 8 and
  // fails on the digit 8.
  if (s.size() >= 2 && s[0] == '0') {
    switch (text::asciiLower(s[1])) {
      case 'x': base = 16; prefixed = true; break;
      case 'o': base = 8; prefixed = true; break;
      case 'b': base = 2; prefixed = true; break;
      default: base = 8; break;  // the leading zero is itself an octal digit
    }
  }
  if (prefixed) s.remove_prefix(2);
  // Stops "", a lone sign and a bare prefix such as "0x".
  if (s.empty()) return std::nullopt;

  // Magnitude limit: 2^63 for negative numbers, 2^63 - 1 otherwise.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  bool sawDigit = false;
  bool lastUnderscore = false;
  for (char c : s) {
    if (c == '_') {
      // Between two digits, or between the prefix and the first digit.
      if (lastUnderscore || (!sawDigit && !prefixed)) return std::nullopt;
      lastUnderscore = true;
      continue;
    }
    int d = digitValue(c);
    if (d >= base) return std::nullopt;
    // Tests for overflow before multiplying. With the positive limit ending in 807 and
    // 922337203685477580 gathered so far, a next digit of 7 gives a quotient equal to that and
    // passes; 8 gives one less and fails.
    if (magnitude > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      return std::nullopt;
    }
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    sawDigit = true;
    lastUnderscore = false;
  }
  if (!sawDigit || lastUnderscore) return std::nullopt;
  if (negative) {
    // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum is returned
    // directly.
    return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                              : -static_cast<std::int64_t>(magnitude);
  }
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> parseIntegerText(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '0') --end;
  // "60.0" becomes "60", but "600" keeps its zeros because no point precedes them. "1.50" is left
  // whole and then fails to parse, as does "60.", which has no zero to cut.
  if (end < text.size() && end > 0 && text[end - 1] == '.') text = text.substr(0, end - 1);
  return parseInteger(text);
}

std::int64_t integerOfText(std::string_view text) { return parseIntegerText(text).value_or(0); }

}  // namespace config
