// ASCII helpers for protocol text, free of any locale: the HTTP header grammar, the GraphQL
// engine's lexer and coercion, and configuration keys all fold case and read hexadecimal
// digits the same way, byte by byte. Bytes outside ASCII pass through unchanged.
//
//   text::asciiLowered("Content-Type")          -> "content-type"
//   text::equalsIgnoreCase("chunked", "CHUNKED") -> true
//   text::hexDigitValue('b')                     -> 11 (and -1 for 'g')
//   text::trimBlanks("  gzip \t")                -> "gzip"
#pragma once

#include <string>
#include <string_view>

namespace text {

// ASCII letters to lower or upper case; every other byte unchanged.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string asciiLowered(std::string_view s);

// ASCII case-insensitive equality.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// The value of a hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// A space or a horizontal tab.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Without leading and trailing blanks.
std::string_view trimBlanks(std::string_view s);

}  // namespace text
