#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "server/http_ranges.h"

namespace {

// 1994-11-06 08:49:37 UTC, the example date of the HTTP documents.
constexpr std::int64_t kExample = 784111777;
// 2025-06-01 00:00:00 UTC, the "now" that places two-digit years.
constexpr std::int64_t kNow = 1748736000;

TEST(HttpDateFormat, KnownInstants) {
  struct Case {
    std::int64_t seconds;
    const char* want;
  };
  const Case cases[] = {
      {kExample, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},   // leap day of a century leap year
      {1709251199, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},  // 2100 is not a leap year
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const Case& c : cases) EXPECT_EQ(server::formatHttpDate(c.seconds), c.want) << c.seconds;
}

TEST(HttpDateParse, ThreeForms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
      {"Sun Nov  6 08:49:37 1994", kExample},
      {"Sun Nov 06 08:49:37 1994", kExample},
      {"  Sun, 06 Nov 1994 08:49:37 GMT\t", kExample},      // surrounding blanks
      {"Mon, 06 Nov 1994 08:49:37 GMT", kExample},          // the weekday is not cross-checked
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228800},         // leap second
      // Two-digit years fall within 50 years of now, preferring the past.
      {"Tuesday, 01-Jan-75 00:00:00 GMT", 3313526400},       // 2075: 50 years ahead
      {"Wednesday, 01-Jan-76 00:00:00 GMT", 189302400},      // 1976: 2076 would be 51 ahead
      {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
      // Not HTTP dates.
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
      {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun,06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT, Mon, 07 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMTx", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},       // November has 30 days
      {"Sun, 29 Feb 2023 08:49:37 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},         // RFC 850 needs the long day name
      {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},             // asctime pads with a blank
      {"Sun Nov  6 08:49:37 1994 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server::parseHttpDate(c.text, kNow), c.want) << '"' << c.text << '"';
  }
}

TEST(HttpDateParse, RoundTrip) {
  const std::int64_t instants[] = {0,          1,          kExample,   951782400, 1709251199,
                                   1748736000, 2147483648, 4107542400, -86400};
  for (std::int64_t t : instants) {
    EXPECT_EQ(server::parseHttpDate(server::formatHttpDate(t), kNow), t) << t;
  }
}

TEST(HttpDateParse, ClockOverloadReadsImfFixdate) {
  EXPECT_EQ(server::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), kExample);
}

}  // namespace
