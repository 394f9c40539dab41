// ASCII case and hexadecimal digits over every byte value: only the 52 letters and the 22
// digit characters count; bytes past ASCII (UTF-8 text) are never folded.
#include "pkg/text/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Ascii, CaseFoldsOnlyAsciiLetters) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(text::asciiLower(c), upper ? static_cast<char>(b + 32) : c) << b;
    EXPECT_EQ(text::asciiUpper(c), lower ? static_cast<char>(b - 32) : c) << b;
  }
  EXPECT_EQ(text::asciiLowered("MiXeD-Case_09 \xC3\x84\xC3\xA4"), "mixed-case_09 \xC3\x84\xC3\xA4");
  EXPECT_EQ(text::asciiLowered(""), "");
}

TEST(Ascii, EqualityIgnoresAsciiCaseOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Keep-Alive", "kEEP-aLIVE", true},
      {"chunked", "chunke", false},
      {"\xC3\x84", "\xC3\xA4", false},  // U+00C4 and U+00E4 differ: no case folding past ASCII
      {"[", "{", false},  // 0x5B and 0x7B differ by 0x20 but are not letters
  };
  for (const Case& c : cases) EXPECT_EQ(text::equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
}

TEST(Ascii, HexDigitValueOfEveryByte) {
  const std::string digits = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::size_t at = digits.find(text::asciiLower(c));
    const int expected = b < 128 && at != std::string::npos ? static_cast<int>(at) : -1;
    EXPECT_EQ(text::hexDigitValue(c), expected) << b;
  }
}

TEST(Ascii, TrimBlanksTakesOffSpacesAndTabsOnly) {
  EXPECT_EQ(text::trimBlanks(" \t a \t b\t "), "a \t b");
  EXPECT_EQ(text::trimBlanks("\r\na\v"), "\r\na\v");
  EXPECT_EQ(text::trimBlanks(" \t "), "");
}

}  // namespace
