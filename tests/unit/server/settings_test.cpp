// The service's settings from the environment: defaults, each variable's accepted forms, and
// the message for a value that is refused.
#include "server/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

// A fixed descriptor limit handed to the settings, so that the connection bound in the refusal
// messages can be computed here and does not depend on the limit of the machine running the tests.
constexpr std::size_t kOpenFiles = 20000;

// Feeds the settings from a map instead of the process environment, so tests neither change global
// state nor pick up variables set outside.
errors::Result<server::Settings> fromVariables(const std::map<std::string, std::string>& variables) {
  return server::settingsFromEnvironment(
      [&](const char* name) -> const char* {
        auto it = variables.find(name);
        // A missing name gives null, as getenv does, while a variable set to nothing gives an
        // empty string. The pointer refers to the map's own string and is valid as long as the map
        // is.
        return it == variables.end() ? nullptr : it->second.c_str();
      },
      kOpenFiles);
}

TEST(Settings, DefaultsWithoutVariables) {
  auto s = fromVariables({});
  // Stops here on a refusal, so the checks below are not made on a result that carries an error.
  ASSERT_TRUE(s.err.ok()) << s.err.message();
  EXPECT_EQ(s.value.port, "8080");
  EXPECT_EQ(s.value.web.ioThreads, 0u);  // the server's own default
  EXPECT_EQ(s.value.web.headerTimeout, milliseconds(60000));
  EXPECT_EQ(s.value.web.bodyTimeout, milliseconds(60000));
  EXPECT_EQ(s.value.web.keepAliveTimeout, milliseconds(75000));
  EXPECT_EQ(s.value.web.drainTimeout, milliseconds(30000));
  EXPECT_EQ(s.value.web.maxConnections, 0u);  // the server's computed default
  EXPECT_EQ(s.value.database.maxOpen, 64u);
  // In numbers: 64 * 2 = 128, which is below 151 - 16 = 135. Raising the default to 68 would give
  // 136 and fail.
  EXPECT_LT(s.value.database.maxOpen * 2, 151u - 16);  // two instances on one default server, and room
  EXPECT_EQ(s.value.database.waitTimeout, milliseconds(10000));
  EXPECT_EQ(s.value.database.connectTimeout, milliseconds(10000));
  EXPECT_EQ(s.value.database.statementTimeout, milliseconds(30000));
  EXPECT_EQ(s.value.database.retryWindow, milliseconds(2000));
  // Unset is a state of its own, distinct from 0, which is an accepted value of this variable.
  EXPECT_FALSE(s.value.database.syncWait.has_value());
  EXPECT_EQ(s.value.maxFieldsInFlight, 4u);
  EXPECT_EQ(s.value.maxSideBySideFields, 8u);
  // The braces make the left operand a size_t, so the shift is done in that type; the result is
  // 16777216 bytes.
  EXPECT_EQ(s.value.maxAnswerBytes, std::size_t{16} << 20);
  EXPECT_EQ(s.value.maxRanges, 100u);
  EXPECT_EQ(s.value.maxLargeBodyBytes, std::size_t{32} << 20);
  EXPECT_EQ(s.value.largeBodyTimeout, milliseconds(300000));
  EXPECT_EQ(s.value.queryCacheBytes, std::size_t{32} << 20);
  EXPECT_EQ(s.value.web.loopSpin, std::chrono::microseconds(200));
}

TEST(Settings, EachVariableSetsItsValue) {
  // Where the test above pins a default, the value given here differs from it, so a variable that
  // was ignored would be noticed. The durations mix the accepted forms: bare seconds (90),
  // decimals (1.5) and whole numbers with a unit (250ms, 5s, 2m).
  auto s = fromVariables({{"PORT", "9090"},
                          {"IO_THREADS", "3"},
                          {"LOOP_SPIN_MICROSECONDS", "0"},
                          {"HEADER_TIMEOUT", "1.5"},
                          {"BODY_TIMEOUT", "250ms"},
                          {"SEND_TIMEOUT", "2m"},
                          {"KEEPALIVE_TIMEOUT", "90"},
                          {"DRAIN_TIMEOUT", "5s"},
                          {"MAX_CONNECTIONS", "500"},
                          {"DB_MAX_CONNECTIONS", "7"},
                          {"DB_WAIT_TIMEOUT", "250ms"},
                          {"DB_CONNECT_TIMEOUT", "3s"},
                          {"DB_STATEMENT_TIMEOUT", "2m"},
                          {"DB_RETRY_WINDOW", "0s"},
                          {"DB_SYNC_WAIT", "1"},
                          {"MAX_FIELDS_IN_FLIGHT", "2"},
                          {"MAX_TASK_FIBERS", "100"},
                          {"MAX_SIDE_BY_SIDE_FIELDS", "0"},
                          {"MAX_ANSWER_BYTES", "4096"},
                          {"MAX_RANGES", "10"},
                          {"MAX_LARGE_BODY_BYTES", "2097152"},
                          {"LARGE_BODY_TIMEOUT", "90s"},
                          {"QUERY_CACHE_BYTES", "8388608"}});
  ASSERT_TRUE(s.err.ok()) << s.err.message();
  EXPECT_EQ(s.value.port, "9090");
  EXPECT_EQ(s.value.web.ioThreads, 3u);
  // Zero is a real value here and must not be taken for unset, which would give 200 microseconds.
  EXPECT_EQ(s.value.web.loopSpin, std::chrono::microseconds(0));
  EXPECT_EQ(s.value.web.headerTimeout, milliseconds(1500));
  EXPECT_EQ(s.value.web.bodyTimeout, milliseconds(250));
  EXPECT_EQ(s.value.web.sendTimeout, milliseconds(120000));
  EXPECT_EQ(s.value.web.keepAliveTimeout, milliseconds(90000));
  EXPECT_EQ(s.value.web.drainTimeout, milliseconds(5000));
  EXPECT_EQ(s.value.web.maxConnections, 500u);
  EXPECT_EQ(s.value.database.maxOpen, 7u);
  EXPECT_EQ(s.value.database.waitTimeout, milliseconds(250));
  EXPECT_EQ(s.value.database.connectTimeout, milliseconds(3000));
  EXPECT_EQ(s.value.database.statementTimeout, milliseconds(120000));
  // Unlike the other timeouts, whose lower bound is 1ms, the retry window accepts zero, meaning
  // none.
  EXPECT_EQ(s.value.database.retryWindow, milliseconds(0));
  // Comparing an optional with a plain number also checks that it holds one: an empty optional
  // equals no number.
  EXPECT_EQ(s.value.database.syncWait, 1);
  EXPECT_EQ(s.value.maxFieldsInFlight, 2u);
  EXPECT_EQ(s.value.maxTaskFibers, 100u);
  EXPECT_EQ(s.value.maxSideBySideFields, 0u);
  EXPECT_EQ(s.value.maxAnswerBytes, 4096u);
  EXPECT_EQ(s.value.maxRanges, 10u);
  EXPECT_EQ(s.value.maxLargeBodyBytes, 2097152u);
  EXPECT_EQ(s.value.largeBodyTimeout, milliseconds(90000));
  EXPECT_EQ(s.value.queryCacheBytes, 8388608u);
}

TEST(Settings, AnEmptyVariableCountsAsUnset) {
  // One variable of each kind: text, a number, an optional number and a duration. Without the rule
  // the last would be refused, since an empty string is not a duration.
  auto s = fromVariables({{"PORT", ""}, {"DB_MAX_CONNECTIONS", ""}, {"DB_SYNC_WAIT", ""}, {"HEADER_TIMEOUT", ""}});
  ASSERT_TRUE(s.err.ok()) << s.err.message();
  EXPECT_EQ(s.value.port, "8080");
  EXPECT_EQ(s.value.database.maxOpen, 64u);
  EXPECT_FALSE(s.value.database.syncWait.has_value());
  EXPECT_EQ(s.value.web.headerTimeout, milliseconds(60000));
}

TEST(Settings, RefusedValuesNameTheVariableAndWhatItWants) {
  // The upper bound is worded as 24h, but h is not a unit the parser takes; a full day is written
  // 86400 or 1440m.
  const std::string duration = "a duration from 1ms to 24h such as 60, 0.5, 500ms, 10s or 2m";
  // With 20000 descriptors and 8 loops, 256 + 32 are kept back from client connections.
  const std::string connections = "a whole number from 1 to " + std::to_string(kOpenFiles - 256 - 4 * 8);
  struct Case {
    std::string name, value, wanted;
  };
  // Many rows sit just outside a bound: 1025 above 1024, 1023 below 1024, and 86400.001 seconds,
  // one millisecond over a day. Others are refused for their form: "8 " because blanks are not
  // trimmed, "1.5s" because decimals are taken only without a unit, and "32M" because sizes are
  // plain byte counts.
  const std::vector<Case> cases = {
      {"IO_THREADS", "0", "a whole number from 1 to 1024"},
      {"IO_THREADS", "1025", "a whole number from 1 to 1024"},
      {"IO_THREADS", "two", "a whole number from 1 to 1024"},
      {"LOOP_SPIN_MICROSECONDS", "100001", "a whole number from 0 to 100000"},
      {"LOOP_SPIN_MICROSECONDS", "-1", "a whole number from 0 to 100000"},
      {"HEADER_TIMEOUT", "0", duration},
      {"HEADER_TIMEOUT", "soon", duration},
      {"BODY_TIMEOUT", "86400.001", duration},
      {"SEND_TIMEOUT", "25h", duration},
      {"KEEPALIVE_TIMEOUT", "-1", duration},
      {"DRAIN_TIMEOUT", "1441m", duration},
      {"MAX_CONNECTIONS", "0", connections},
      {"MAX_CONNECTIONS", "19713", connections},
      {"DB_MAX_CONNECTIONS", "0", "a whole number from 1 to 10000"},
      {"DB_MAX_CONNECTIONS", "10001", "a whole number from 1 to 10000"},
      {"DB_MAX_CONNECTIONS", "-3", "a whole number from 1 to 10000"},
      {"DB_MAX_CONNECTIONS", "8 ", "a whole number from 1 to 10000"},
      {"DB_WAIT_TIMEOUT", "0s", duration},
      {"DB_CONNECT_TIMEOUT", "1.5s", duration},
      {"DB_STATEMENT_TIMEOUT", "86400001ms", duration},
      {"DB_RETRY_WINDOW", "s", duration + " (0: none)"},
      {"DB_SYNC_WAIT", "16", "a whole number from 0 to 15"},
      {"DB_SYNC_WAIT", "on", "a whole number from 0 to 15"},
      {"MAX_FIELDS_IN_FLIGHT", "0", "a whole number from 1 to 1024"},
      {"MAX_TASK_FIBERS", "16385", "a whole number from 1 to 16384"},
      {"MAX_SIDE_BY_SIDE_FIELDS", "16385", "a whole number from 0 to 16384"},
      {"MAX_ANSWER_BYTES", "1023", "a whole number from 1024 to 1099511627776"},
      {"MAX_RANGES", "10001", "a whole number from 1 to 10000"},
      {"MAX_LARGE_BODY_BYTES", "1048575", "a whole number from 1048576 to 1099511627776"},
      {"LARGE_BODY_TIMEOUT", "0", duration},
      {"QUERY_CACHE_BYTES", "1048575", "a whole number from 1048576 to 1099511627776"},
      {"QUERY_CACHE_BYTES", "32M", "a whole number from 1048576 to 1099511627776"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    // Only one variable is set at a time, so the message can come from no other.
    auto s = fromVariables({{c.name, c.value}});
    // The whole message is compared, for example: IO_THREADS: want a whole number from 1 to 1024,
    // got "0". The refused text is repeated unchanged, blanks included.
    EXPECT_EQ(s.err.message(), c.name + ": want " + c.wanted + ", got \"" + c.value + "\"");
  }
}

TEST(Settings, OnlyTheFirstFaultIsTold) {
  // The settings are read in a fixed order with IO_THREADS ahead of DB_SYNC_WAIT. The map sorts
  // them the other way round, but it is asked by name and has no say in the order.
  auto s = fromVariables({{"IO_THREADS", "x"}, {"DB_SYNC_WAIT", "y"}});
  EXPECT_EQ(s.err.message(), "IO_THREADS: want a whole number from 1 to 1024, got \"x\"");
}

TEST(ParseDuration, SecondsWithUpToThreeDecimalsOrAWholeNumberWithAUnit) {
  // Parsing and range checks are separate: "0" parses to zero here, though HEADER_TIMEOUT refuses
  // it. "0.0001" is finer than a millisecond and is refused rather than rounded, and "007" is
  // decimal seven. Signs, exponents, hexadecimal, blanks and upper-case units are refused, as is a
  // number too large to hold.
  const std::vector<std::pair<std::string, std::optional<milliseconds>>> cases = {
      {"60", milliseconds(60000)},
      {"0.25", milliseconds(250)},
      {"0.001", milliseconds(1)},
      {"1.5", milliseconds(1500)},
      {"007", milliseconds(7000)},
      {"86400", milliseconds(86400000)},
      {"0", milliseconds(0)},
      {"1ms", milliseconds(1)},
      {"500ms", milliseconds(500)},
      {"10s", milliseconds(10000)},
      {"2m", milliseconds(120000)},
      {"1440m", milliseconds(86400000)},
      {"0.0001", std::nullopt},
      {"", std::nullopt},
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {" 60", std::nullopt},
      {"60 ", std::nullopt},
      {"1.2.3", std::nullopt},
      {"ms", std::nullopt},
      {"5 s", std::nullopt},
      {"+5s", std::nullopt},
      {"5S", std::nullopt},
      {"5h", std::nullopt},
      {"1.5s", std::nullopt},
      {"0x10s", std::nullopt},
      {"999999999999999999999", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    // The quotes make leading and trailing blanks visible in a failure message.
    SCOPED_TRACE("\"" + text + "\"");
    EXPECT_EQ(server::parseDuration(text), want);
  }
}

}  // namespace
