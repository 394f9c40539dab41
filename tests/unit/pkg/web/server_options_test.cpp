#include "pkg/web/server_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

TEST(ParseTimeLimit, ReadsSecondsWithUpToThreeDecimals) {
  const std::vector<std::pair<std::string, std::optional<milliseconds>>> cases = {
      {"60", milliseconds(60000)},
      {"0.25", milliseconds(250)},
      {"0.001", milliseconds(1)},
      {"1.5", milliseconds(1500)},
      {"007", milliseconds(7000)},
      {"86400", milliseconds(86400000)},
      {"86400.000", milliseconds(86400000)},
      {"0", std::nullopt},
      {"0.000", std::nullopt},
      {"0.0001", std::nullopt},
      {"86400.001", std::nullopt},
      {"100000", std::nullopt},
      {"999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {"60s", std::nullopt},
      {" 60", std::nullopt},
      {"60 ", std::nullopt},
      {"1.2.3", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE("\"" + text + "\"");
    EXPECT_EQ(web::parseTimeLimit(text), want);
  }
}

TEST(MaxConnections, LeavesTheReserveAndAQuarterOfTheRestForOtherDescriptors) {
  // 256 fixed and 4 per loop are kept back; a quarter of what remains too.
  EXPECT_EQ(web::largestMaxConnections(20000, 8), 20000u - 256 - 32);
  EXPECT_EQ(web::defaultMaxConnections(20000, 8), (20000u - 256 - 32) * 3 / 4);
  EXPECT_EQ(web::defaultMaxConnections(1024, 1), (1024u - 260) * 3 / 4);
  EXPECT_EQ(web::defaultMaxConnections(1 << 20, 64), ((1u << 20) - 256 - 256) * 3 / 4);
  // A limit that leaves no room still allows one connection.
  EXPECT_EQ(web::defaultMaxConnections(100, 8), 1u);
  EXPECT_EQ(web::largestMaxConnections(100, 8), 1u);
}

}  // namespace
