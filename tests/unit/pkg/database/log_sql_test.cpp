/*
 * Checks how a statement and its arguments become one log entry. Each table row holds a closure
 * that makes the call and the text expected from it; the loop runs the closure while a capture is
 * alive, cuts off the date and time by pattern and compares the rest exactly. A second test calls
 * the builder directly with arguments already turned into text, so substitution is checked apart
 * from quoting and logging.
 */
#include "pkg/database/database.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

// Captures whole log entries while alive.
using Capture = testing_support::LogCapture;

// The test can't know the time of an entry, so the prefix is matched by its shape. The pattern
// ends with the blank, because the length of the match is where the message begins.
const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

struct Case {
  const char* name;
  // A closure, because the number and types of the arguments differ from case to case.
  std::function<void()> log;
  std::string message;  // the entry after its date and time prefix
};

// Typed empty optionals: a bare std::nullopt would not say which nullable type is meant. At
// namespace scope they can be named by lambdas that capture nothing.
std::optional<std::string> noText;
std::optional<double> noDouble;
std::optional<bool> noBool;
std::optional<std::int64_t> noInt;

// The smallest 64-bit value is written as -9223372036854775807 - 1, since 9223372036854775808 does
// not fit the signed type and a minus sign applies only after the literal is read.
const std::vector<Case> kCases = {
    {"distance statement without arguments loses its placeholders",
     [] { database::LogSQL("SELECT distance_v2(?, ?, ?, ?)"); }, "SELECT distance_v2(, , , )\n"},
    {"machine-word integer and text", [] { database::LogSQL("x = ? AND y = ?", 7, "ab"); },
     "x = 7 AND y = \"ab\"\n"},
    {"absent nullable text is NULL without quotes",
     [] { database::LogSQL("name = ?", noText); }, "name = NULL\n"},
    {"present nullable text is quoted",
     [] { database::LogSQL("name = ?", std::optional<std::string>("Budi")); }, "name = \"Budi\"\n"},
    {"nullable double with six decimals",
     [] { database::LogSQL("d < ?", std::optional<double>(2.5)); }, "d < 2.500000\n"},
    {"absent nullable double", [] { database::LogSQL("d < ?", noDouble); }, "d < NULL\n"},
    {"64-bit integers, negative too",
     [] { database::LogSQL("? ?", std::int64_t{-9223372036854775807 - 1}, std::int64_t{42}); },
     "-9223372036854775808 42\n"},
    {"nullable integers", [] { database::LogSQL("? ?", std::optional<std::int64_t>(5), noInt); },
     "5 NULL\n"},
    {"booleans and nullable booleans",
     [] { database::LogSQL("? ? ? ?", true, false, std::optional<bool>(true), noBool); },
     "true false true NULL\n"},
    {"std::string and string_view are texts",
     [] { database::LogSQL("? ?", std::string("s"), std::string_view("v")); }, "\"s\" \"v\"\n"},
    {"statement without placeholders is unchanged",
     [] { database::LogSQL("SELECT 1 FROM m_staff"); }, "SELECT 1 FROM m_staff\n"},
    {"empty statement gives only the prefix", [] { database::LogSQL(""); }, "\n"},
    {"a ? inside a quoted literal still counts",
     [] { database::LogSQL("WHERE a = '?' AND b = ?", 1, 2); }, "WHERE a = '1' AND b = 2\n"},
    {"adjacent and leading placeholders", [] { database::LogSQL("??x?", "a", "b", "c"); },
     "\"a\"\"b\"x\"c\"\n"},
    {"placeholders beyond the arguments vanish",
     [] { database::LogSQL("a = ? AND b = ? AND c = ?", 1); }, "a = 1 AND b =  AND c = \n"},
    {"quoting escapes quotes, backslashes, line breaks, control and invalid bytes",
     [] { database::LogSQL("t = ?", std::string("q\"b\\s\nt\t\x01\xff" "\xc3\xa9")); },
     "t = \"q\\\"b\\\\s\\nt\\t\\x01\\xff\xc3\xa9\"\n"},
    {"line breaks of the statement itself stay",
     [] { database::LogSQL("SELECT a\n\tFROM t\nWHERE b = ?", "x"); },
     "SELECT a\n\tFROM t\nWHERE b = \"x\"\n"},
    {"a statement ending in a line feed gets no second one",
     [] { database::LogSQL("SELECT 1\n"); }, "SELECT 1\n"},
};

TEST(DatabaseLogSQL, RendersEachCaseAsOneEntry) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Capture capture;
    c.log();
    auto entries = capture.entries();
    // Stops here on an empty capture, before entries[0] is read.
    ASSERT_EQ(entries.size(), 1u);
    std::smatch prefix;
    ASSERT_TRUE(std::regex_search(entries[0], prefix, kPrefix)) << entries[0];
    EXPECT_EQ(entries[0].substr(prefix.length()), c.message);
  }
}

TEST(DatabaseLogSQL, BuildsTheSameTextAsItLogs) {
  std::vector<std::string> rendered = {"1", "\"x\""};
  EXPECT_EQ(database::sql_log::build("a = ? AND b = ?", rendered), "a = 1 AND b = \"x\"");
  EXPECT_EQ(database::sql_log::build("?", {}), "");
  // With no placeholder the first text is still written at the end of the statement, and the
  // second is dropped.
  EXPECT_EQ(database::sql_log::build("", rendered), "1");
}

}  // namespace
