// The number texts of the distance check.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "internal/transabsensi/number_format.h"

namespace {

using transabsensi::decimalInteger;
using transabsensi::plainDecimal;

TEST(TransAbsensiNumberFormat, Integers) {
  struct Case {
    std::int64_t value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"}, {100, "100"}, {-5, "-5"}, {7, "7"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(decimalInteger(c.value), c.text) << c.text;
}

TEST(TransAbsensiNumberFormat, PlainDecimal) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {42, "42"},
      {150.25, "150.25"},
      {0.1, "0.1"},
      {99.5, "99.5"},
      {100, "100"},
      {0, "0"},
      {-0.0, "-0"},
      {-12.5, "-12.5"},
      {1e21, "1000000000000000000000"},
      {1e23, "100000000000000000000000"},  // the shortest digits, then zeros
      {1.5e22, "15000000000000000000000"},
      {1e-7, "0.0000001"},
      {1.25e-5, "0.0000125"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1234.5678e10, "12345678000000"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {9007199254740993.0, "9007199254740992"},
      {3885.2716373418807, "3885.2716373418807"},
  };
  for (const Case& c : cases) EXPECT_EQ(plainDecimal(c.value), c.text) << c.text;
}

TEST(TransAbsensiNumberFormat, PlainDecimalReadsBackAndIsShortest) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_real_distribution<double> mantissa(1, 10);
  for (int i = 0; i < 20000; ++i) {
    const double value = mantissa(random) * std::pow(10.0, exponent(random));
    const std::string text = plainDecimal(value);
    ASSERT_EQ(text.find_first_of("eE+"), std::string::npos) << text;
    double back = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_TRUE(ec == std::errc() && end == text.data() + text.size()) << text;
    ASSERT_EQ(back, value) << text;
    if (text.find('.') != std::string::npos) {
      ASSERT_NE(text.back(), '0') << text;
    }
    // As many significant digits as the shortest scientific form has.
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, r.ptr);
    const std::size_t shortestDigits =
        scientific.find('e') - (scientific.find('.') == std::string::npos ? 0 : 1);
    std::string significant;
    for (char ch : text) {
      if (ch >= '0' && ch <= '9') significant.push_back(ch);
    }
    significant.erase(0, significant.find_first_not_of('0'));
    significant.erase(significant.find_last_not_of('0') + 1);
    ASSERT_LE(significant.size(), shortestDigits) << text << " vs " << scientific;
  }
}

}  // namespace
