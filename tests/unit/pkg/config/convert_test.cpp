/*
 * Pins down, mostly through tables, how configuration scalars become typed values and how those
 * turn into text or integers. resolvePlainScalar() picks a kind from the spelling, while textOf()
 * and integerOf() turn a Value of whatever kind into the form a reader asks for. The same digits
 * can mean different numbers on the two paths: 075 is 75 as a plain scalar but 61 as integer text.
 * Failed integer conversions end in an empty optional or in 0, depending on the function.
 */
#include "pkg/config/convert.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace config {
namespace {

// The ends of the 64-bit range; the tables step one past them to show that conversion gives up or
// changes kind instead of wrapping.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(ConfigScalar, CoreSchemaTypes) {
  struct Case {
    const char* plain;
    Value want;
  };
  // A spelling that misses a form by one letter stays text, unchanged: nULL, tRUE, 0X3C. Prefixed
  // numbers are read in their base, so 0o75 is 7 * 8 + 5 = 61 and 0x3C is 3 * 16 + 12 = 60, and
  // they take no sign. Overflow differs by form: decimal 9223372036854775808 becomes a float,
  // while 0x8000000000000000 becomes text. A float too large for a double, such as 1e400, becomes
  // infinity.
  const Case cases[] = {
      {"", Value()},
      {"~", Value()},
      {"null", Value()},
      {"Null", Value()},
      {"NULL", Value()},
      {"nULL", Value::text("nULL")},
      {"true", Value::boolean(true)},
      {"True", Value::boolean(true)},
      {"TRUE", Value::boolean(true)},
      {"false", Value::boolean(false)},
      {"FALSE", Value::boolean(false)},
      {"tRUE", Value::text("tRUE")},
      {"yes", Value::text("yes")},
      {"On", Value::text("On")},
      {"60", Value::integer(60)},
      {"+60", Value::integer(60)},
      {"-60", Value::integer(-60)},
      {"075", Value::integer(75)},  // decimal in the core schema, unlike a text read by GetInt
      {"0o75", Value::integer(61)},
      {"0o", Value::text("0o")},
      {"0o8", Value::text("0o8")},
      {"0x3C", Value::integer(60)},
      {"0x3c", Value::integer(60)},
      {"0X3C", Value::text("0X3C")},
      {"0xG", Value::text("0xG")},
      {"-0x3C", Value::text("-0x3C")},
      {"0b101", Value::text("0b101")},
      {"1_000", Value::text("1_000")},
      {"9223372036854775807", Value::integer(kMax)},
      {"-9223372036854775808", Value::integer(kMin)},
      {"9223372036854775808", Value::number(9223372036854775808.0)},
      {"0x7fffffffffffffff", Value::integer(kMax)},
      {"0x8000000000000000", Value::text("0x8000000000000000")},
      {"1.5", Value::number(1.5)},
      {"+1.5", Value::number(1.5)},
      {"-.5", Value::number(-0.5)},
      {"1.", Value::number(1.0)},
      {"1e3", Value::number(1000.0)},
      {"1E-2", Value::number(0.01)},
      {"1e400", Value::number(std::numeric_limits<double>::infinity())},
      {"1e", Value::text("1e")},
      {".", Value::text(".")},
      {"1.2.3", Value::text("1.2.3")},
      {".inf", Value::number(std::numeric_limits<double>::infinity())},
      {"+.Inf", Value::number(std::numeric_limits<double>::infinity())},
      {"-.INF", Value::number(-std::numeric_limits<double>::infinity())},
      {"inf", Value::text("inf")},
      {"1h", Value::text("1h")},
      {"hello world", Value::text("hello world")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolvePlainScalar(c.plain), c.want) << "plain scalar: " << c.plain;
  }
}

TEST(ConfigScalar, NotANumber) {
  for (const char* plain : {".nan", ".NaN", ".NAN"}) {
    Value v = resolvePlainScalar(plain);
    // NaN is unequal even to itself, so the kind and std::isnan are checked instead of comparing
    // values. The kind comes first, as a text result has no float to read.
    ASSERT_EQ(v.kind(), Value::Kind::kFloat) << plain;
    EXPECT_TRUE(std::isnan(v.asFloat())) << plain;
  }
  EXPECT_EQ(resolvePlainScalar(".Nan").kind(), Value::Kind::kText);
}

TEST(ConfigFormatFloat, ShortestDecimalWithoutExponent) {
  struct Case {
    double value;
    const char* want;
  };
  // The output has just enough digits to read back as the same double: 0.1 stays short, while
  // 0.30000000000000004 needs all 17. Large and small values are padded with zeros instead of
  // getting an exponent, and negative zero keeps its sign.
  const Case cases[] = {
      {60.0, "60"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.75, "-2.75"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {123456789.125, "123456789.125"},
      {0.30000000000000004, "0.30000000000000004"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatFloat(c.value), c.want) << c.want;

  // The extremes still come out whole, digit by digit.
  std::string max = formatFloat(std::numeric_limits<double>::max());
  // The largest double is about 1.797e308, so its whole part has 309 digits: the 17 significant
  // ones checked below, then zeros.
  EXPECT_EQ(max.size(), 309u);
  EXPECT_EQ(max.substr(0, 17), "17976931348623157");
  std::string tiny = formatFloat(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.substr(0, 3), "0.0");
  // The smallest double is written in its shortest form, 5e-324, so a single 5 ends a long run of
  // zeros.
  EXPECT_EQ(tiny.back(), '5');
}

TEST(ConfigTruncateFloat, IntegerPartOrZeroOutsideRange) {
  struct Case {
    double value;
    std::int64_t want;
  };
  // Cuts toward zero, so -60.9 gives -60, and returns 0 outside the range instead of the nearest
  // limit. The range is lopsided: -2^63 fits an int64 but 2^63 does not. Doubles just below 2^63
  // lie 1024 apart, hence the value ending in 4784. Casting an out-of-range double directly would
  // be undefined behavior in C++.
  const Case cases[] = {
      {60.9, 60},
      {-60.9, -60},
      {0.5, 0},
      {1e21, 0},
      {-1e21, 0},
      {9223372036854775808.0, 0},      // 2^63
      {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
      {-9223372036854775808.0, kMin},  // -2^63
      {std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(truncateFloat(c.value), c.want) << c.value;
}

TEST(ConfigIntegerText, Table) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // Here a leading 0 means octal, so 075 is 61 and 08 fails. A sign may precede a base prefix. A
  // fraction is dropped only if it consists of zeros, at least one of them: 60.00 passes, 60. and
  // 60.5 do not. A single underscore may stand between digits or right after a prefix, not at
  // either end or doubled. The negative side reaches one further than the positive, so
  // -0x8000000000000000 is still valid.
  const Case cases[] = {
      {"60", 60},
      {"+60", 60},
      {"-60", -60},
      {"60.0", 60},
      {"60.00", 60},
      {"-60.0", -60},
      {"0.0", 0},
      {"100", 100},  // trailing zeros without a point stay
      {"60.5", std::nullopt},
      {"60.", std::nullopt},
      {"60.0.0", std::nullopt},
      {".0", std::nullopt},
      {"0x3C", 60},
      {"0X3c", 60},
      {"-0x3C", -60},
      {"0x3C.0", 60},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B101", 5},
      {"075", 61},
      {"0", 0},
      {"-0", 0},
      {"00", 0},
      {"08", std::nullopt},
      {"0b2", std::nullopt},
      {"0x", std::nullopt},
      {"0o", std::nullopt},
      {"1_000", 1000},
      {"0x_3C", 60},
      {"0_75", 61},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"0x__3C", std::nullopt},
      {"1h", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 60", std::nullopt},
      {"60 ", std::nullopt},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"0x7FFFFFFFFFFFFFFF", kMax},
      {"-0x8000000000000000", kMin},
      {"0xFFFFFFFFFFFFFFFF", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseIntegerText(c.text), c.want) << "text: \"" << c.text << "\"";
    // integerOfText() folds failure into 0, so "0" and "1h" look alike through it; only
    // parseIntegerText() tells them apart.
    EXPECT_EQ(integerOfText(c.text), c.want.value_or(0)) << "text: \"" << c.text << "\"";
  }
}

TEST(ConfigValueForms, TextAndIntegerForms) {
  struct Case {
    Value value;
    const char* text;
    std::int64_t integer;
  };
  // Text goes through the integer text rules, so the text "true" gives 0 where the boolean gives
  // 1. Floats are truncated: -1.75 gives -1, and 1e21 gives 0 although its text form is complete.
  // Null and composite values both yield empty text and 0.
  const Case cases[] = {
      {Value(), "", 0},
      {Value::composite(), "", 0},
      {Value::text("60.0"), "60.0", 60},
      {Value::text("0x3C"), "0x3C", 60},
      {Value::text("true"), "true", 0},
      {Value::integer(3306), "3306", 3306},
      {Value::integer(kMin), "-9223372036854775808", kMin},
      {Value::number(60.0), "60", 60},
      {Value::number(-1.75), "-1.75", -1},
      {Value::number(1e21), "1000000000000000000000", 0},
      {Value::boolean(true), "true", 1},
      {Value::boolean(false), "false", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textOf(c.value), c.text) << c.text;
    EXPECT_EQ(integerOf(c.value), c.integer) << c.text;
  }
}

TEST(ConfigLowerCase, FoldsAsciiOnly) {
  EXPECT_EQ(lowerCase("DBuser"), "dbuser");
  EXPECT_EQ(lowerCase("TOKEN_Expiration-9"), "token_expiration-9");
  // The two escaped bytes are the UTF-8 form of a capital A with diaeresis, whose lower case would
  // end in A4. The x after them is not a hex digit, so it ends the escape and stands as a letter
  // of its own.
  EXPECT_EQ(lowerCase("\xC3\x84x"), "\xC3\x84x");  // bytes of non-ASCII letters stay
}

}  // namespace
}  // namespace config
