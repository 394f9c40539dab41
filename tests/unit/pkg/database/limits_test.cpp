// The pool's limits from the environment: defaults, each variable's accepted forms, and the
// message for a value that is refused.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pkg/database/limits.h"

namespace {

using database::Limits;
using std::chrono::milliseconds;

errors::Result<Limits> fromVariables(const std::map<std::string, std::string>& variables) {
  return database::limitsFromEnvironment([&](const char* name) -> const char* {
    auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second.c_str();
  });
}

TEST(DatabaseLimits, DefaultsStayBelowTheServersConnectionLimitAndAreSet) {
  auto limits = fromVariables({});
  ASSERT_TRUE(limits.err.ok()) << limits.err.message();
  EXPECT_EQ(limits.value.maxOpen, 64u);
  EXPECT_LT(limits.value.maxOpen * 2, 151u - 16);  // two instances on one default server, and room
  EXPECT_EQ(limits.value.waitTimeout, milliseconds(10000));
  EXPECT_EQ(limits.value.connectTimeout, milliseconds(10000));
  EXPECT_EQ(limits.value.statementTimeout, milliseconds(30000));
  EXPECT_EQ(limits.value.retryWindow, milliseconds(2000));
  EXPECT_FALSE(limits.value.syncWait.has_value());
}

TEST(DatabaseLimits, EachVariableSetsItsLimit) {
  auto limits = fromVariables({{"DB_MAX_CONNECTIONS", "7"},
                               {"DB_WAIT_TIMEOUT", "250ms"},
                               {"DB_CONNECT_TIMEOUT", "3s"},
                               {"DB_STATEMENT_TIMEOUT", "2m"},
                               {"DB_RETRY_WINDOW", "0s"},
                               {"DB_SYNC_WAIT", "1"}});
  ASSERT_TRUE(limits.err.ok()) << limits.err.message();
  EXPECT_EQ(limits.value.maxOpen, 7u);
  EXPECT_EQ(limits.value.waitTimeout, milliseconds(250));
  EXPECT_EQ(limits.value.connectTimeout, milliseconds(3000));
  EXPECT_EQ(limits.value.statementTimeout, milliseconds(120000));
  EXPECT_EQ(limits.value.retryWindow, milliseconds(0));
  EXPECT_EQ(limits.value.syncWait, 1);
}

TEST(DatabaseLimits, AnEmptyVariableCountsAsUnset) {
  auto limits = fromVariables({{"DB_MAX_CONNECTIONS", ""}, {"DB_SYNC_WAIT", ""}});
  ASSERT_TRUE(limits.err.ok()) << limits.err.message();
  EXPECT_EQ(limits.value.maxOpen, 64u);
  EXPECT_FALSE(limits.value.syncWait.has_value());
}

TEST(DatabaseLimits, RefusedValuesNameTheVariableAndWhatItWants) {
  struct Case {
    std::string name, value, message;
  };
  const Case cases[] = {
      {"DB_MAX_CONNECTIONS", "0", "DB_MAX_CONNECTIONS: want a whole number from 1 to 10000, got \"0\""},
      {"DB_MAX_CONNECTIONS", "10001", "DB_MAX_CONNECTIONS: want a whole number from 1 to 10000, got \"10001\""},
      {"DB_MAX_CONNECTIONS", "-3", "DB_MAX_CONNECTIONS: want a whole number from 1 to 10000, got \"-3\""},
      {"DB_MAX_CONNECTIONS", "8 ", "DB_MAX_CONNECTIONS: want a whole number from 1 to 10000, got \"8 \""},
      {"DB_WAIT_TIMEOUT", "10", "DB_WAIT_TIMEOUT: want a duration above zero such as 10s or 500ms, at most 24h, got \"10\""},
      {"DB_WAIT_TIMEOUT", "0s", "DB_WAIT_TIMEOUT: want a duration above zero such as 10s or 500ms, at most 24h, got \"0s\""},
      {"DB_CONNECT_TIMEOUT", "1.5s", "DB_CONNECT_TIMEOUT: want a duration above zero such as 10s or 500ms, at most 24h, got \"1.5s\""},
      {"DB_STATEMENT_TIMEOUT", "25h", "DB_STATEMENT_TIMEOUT: want a duration above zero such as 10s or 500ms, at most 24h, got \"25h\""},
      {"DB_STATEMENT_TIMEOUT", "1441m", "DB_STATEMENT_TIMEOUT: want a duration above zero such as 10s or 500ms, at most 24h, got \"1441m\""},
      {"DB_RETRY_WINDOW", "s", "DB_RETRY_WINDOW: want a duration such as 2s or 500ms (0s: no retries), got \"s\""},
      {"DB_SYNC_WAIT", "16", "DB_SYNC_WAIT: want a whole number from 0 to 15, got \"16\""},
      {"DB_SYNC_WAIT", "on", "DB_SYNC_WAIT: want a whole number from 0 to 15, got \"on\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    auto limits = fromVariables({{c.name, c.value}});
    EXPECT_EQ(limits.err.message(), c.message);
  }
}

TEST(DatabaseLimits, DurationsReadAndWriteInTheirUnits) {
  struct Case {
    std::string text;
    long long ms;
  };
  for (const Case& c : {Case{"1ms", 1}, Case{"500ms", 500}, Case{"10s", 10000}, Case{"2m", 120000},
                        Case{"1440m", 86400000}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(database::parseDuration(c.text), milliseconds(c.ms));
  }
  for (const char* bad : {"", "ms", "5", "5 s", "+5s", "5S", "5h", "0x10s", "86400001ms"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(database::parseDuration(bad).has_value());
  }
  EXPECT_EQ(database::durationText(milliseconds(300)), "300ms");
  EXPECT_EQ(database::durationText(milliseconds(1000)), "1s");
  EXPECT_EQ(database::durationText(milliseconds(1500)), "1.5s");
  EXPECT_EQ(database::durationText(milliseconds(1250)), "1250ms");
  EXPECT_EQ(database::durationText(milliseconds(10000)), "10s");
  EXPECT_EQ(database::durationText(milliseconds(90000)), "90s");
  EXPECT_EQ(database::durationText(milliseconds(120000)), "2m");
}

}  // namespace
