// Conversions between YAML scalars, configuration values and the two reader forms
// (text and integer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/config/value.h"

namespace config {

// ASCII lower case, the form in which keys are stored and looked up.
std::string lowerCase(std::string_view key);

// Resolves an untagged plain (unquoted) scalar by the YAML 1.2 core schema:
//   null     "", "~", null, Null, NULL
//   boolean  true, True, TRUE, false, False, FALSE
//   integer  [-+]?[0-9]+ in decimal, 0o[0-7]+ in octal, 0x[0-9a-fA-F]+ in hexadecimal
//   float    [-+]?(.[0-9]+|[0-9]+(.[0-9]*)?)([eE][-+]?[0-9]+)?, [-+]?.inf (Inf, INF), .nan (NaN, NAN)
// anything else is text. A decimal integer beyond the 64-bit range is kept as a float;
// an octal or hexadecimal one beyond it is kept as text.
Value resolvePlainScalar(std::string_view plain);

// The text form read by `Get`: null and composite values give "", text is unchanged,
// an integer its decimal digits, a float formatFloat(), a boolean "true" or "false".
std::string textOf(const Value& value);

// The integer form read by `GetInt`: null and composite values give 0, an integer
// itself, a float truncateFloat(), a boolean 1 or 0, and text integerOfText().
std::int64_t integerOf(const Value& value);

// The shortest decimal text that reads back as the same double, never with an
// exponent: 1e21 gives "1000000000000000000000", 0.1 "0.1", 60.0 "60", -0.0 "-0".
// Infinities give "+Inf" and "-Inf", not-a-number gives "NaN".
std::string formatFloat(double value);

// The integer part of a double; NaN and values outside the 64-bit range give 0.
std::int64_t truncateFloat(double value);

// Text read as an integer: a trailing "." followed by one or more zeros is cut off
// first ("60.0", "60.00"), then parseInteger() applies. Text that does not parse gives
// nullopt.
std::optional<std::int64_t> parseIntegerText(std::string_view text);
// parseIntegerText(), with 0 for text that does not parse.
std::int64_t integerOfText(std::string_view text);

// An integer literal: an optional sign, then digits in a base given by the prefix
// "0x"/"0X" (16), "0o"/"0O" (8), "0b"/"0B" (2), a leading "0" (8), or none (10).
// A single underscore may stand between two digits or between the prefix and the
// first digit ("1_000", "0x_FF"). Values outside the signed 64-bit range do not parse.
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace config
