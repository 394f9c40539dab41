/*
 * Checks the conditional-request logic on plain header values, with no file or socket involved:
 * the verdict of evaluatePreconditions, the date test of ifRangeHolds and the field joining of
 * combinedHeader. The large table feeds one parameterized test, in which a row fills a
 * web::Headers, asks for a verdict and compares it by name. Dates in the rows lie mostly within
 * one second of a shared modification time, and the current time is passed in as a constant, so no
 * result depends on the real clock.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/http_ranges.h"

namespace {

using server::Precondition;

// A fixed clock for the functions under test. A two-digit year, as in "06-Nov-94", can only be
// placed in a century relative to some current date, so that date must not move.
constexpr std::int64_t kNow = 1748736000;       // 2025-06-01 00:00:00 UTC
constexpr std::int64_t kModified = 784111777;   // Sun, 06 Nov 1994 08:49:37 GMT
// kModified written as an HTTP date. The next two lie one second either side of it, so all four
// constants have to change together.
const char* const kAtModified = "Sun, 06 Nov 1994 08:49:37 GMT";
const char* const kBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
const char* const kAfter = "Sun, 06 Nov 1994 08:49:38 GMT";

// Turns a verdict into text so that a failed comparison prints "304" or "412" instead of a raw
// enum value.
std::string name(Precondition p) {
  switch (p) {
    case Precondition::kProceed: return "proceed";
    case Precondition::kNotModified: return "304";
    case Precondition::kFailed: return "412";
  }
  return "?";
}

// One row of the table. The headers are a list of pairs, not a map, so that a field can occur
// twice; an empty modified means that the modification time is unknown.
struct ConditionCase {
  std::string label;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string method;
  std::optional<std::int64_t> modified;
  Precondition want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConditionCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.label; }

class PreconditionTest : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(PreconditionTest, Evaluates) {
  const ConditionCase& c = GetParam();
  web::Headers headers;
  // Adding keeps repeated fields side by side, which the row with two If-Modified-Since fields
  // relies on.
  for (const auto& [k, v] : c.headers) headers.add(k, v);
  EXPECT_EQ(name(server::evaluatePreconditions(headers, c.method, c.modified, kNow)),
            name(c.want))
      << c.label;
}

// The verdict comes before the method and the time so that a row for GET with a known modification
// time can leave both out.
ConditionCase make(std::string label, std::vector<std::pair<std::string, std::string>> headers,
                   Precondition want, std::string method = "GET",
                   std::optional<std::int64_t> modified = kModified) {
  return {std::move(label), std::move(headers), std::move(method), modified, want};
}

constexpr auto kProceed = Precondition::kProceed;
constexpr auto k304 = Precondition::kNotModified;
constexpr auto k412 = Precondition::kFailed;

// In "ims two fields" either date alone would give 304, so "proceed" shows that neither is picked:
// joined by a comma they are no valid date, and the condition is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, PreconditionTest,
    ::testing::Values(
        make("no conditions", {}, kProceed),
        // If-Modified-Since, one-second resolution.
        make("ims equal", {{"If-Modified-Since", kAtModified}}, k304),
        make("ims later", {{"If-Modified-Since", kAfter}}, k304),
        make("ims earlier", {{"If-Modified-Since", kBefore}}, kProceed),
        make("ims head", {{"If-Modified-Since", kAtModified}}, k304, "HEAD"),
        make("ims ignored for post", {{"If-Modified-Since", kAtModified}}, kProceed, "POST"),
        make("ims rfc850", {{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}}, k304),
        make("ims asctime", {{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, k304),
        make("ims invalid", {{"If-Modified-Since", "not a date"}}, kProceed),
        make("ims list", {{"If-Modified-Since", std::string(kAtModified) + ", " + kAtModified}},
             kProceed),
        make("ims two fields", {{"If-Modified-Since", kAtModified}, {"If-Modified-Since", kAfter}},
             kProceed),
        make("ims empty", {{"If-Modified-Since", ""}}, kProceed),
        make("ims unknown mtime", {{"If-Modified-Since", kAfter}}, kProceed, "GET", std::nullopt),
        // If-Unmodified-Since.
        make("ius equal", {{"If-Unmodified-Since", kAtModified}}, kProceed),
        make("ius later", {{"If-Unmodified-Since", kAfter}}, kProceed),
        make("ius earlier", {{"If-Unmodified-Since", kBefore}}, k412),
        make("ius earlier post", {{"If-Unmodified-Since", kBefore}}, k412, "POST"),
        make("ius invalid", {{"If-Unmodified-Since", "Sun, 06 Nov 1994"}}, kProceed),
        make("ius unknown mtime", {{"If-Unmodified-Since", kBefore}}, kProceed, "GET",
             std::nullopt),
        // If-Match: with no entity tag only "*" holds; it overrides If-Unmodified-Since.
        make("if-match star", {{"If-Match", "*"}}, kProceed),
        make("if-match tag", {{"If-Match", "\"abc\""}}, k412),
        make("if-match star beats ius",
             {{"If-Match", "*"}, {"If-Unmodified-Since", kBefore}}, kProceed),
        make("if-match tag beats ius", {{"If-Match", "\"x\""}, {"If-Unmodified-Since", kAfter}},
             k412),
        // If-None-Match: "*" fails, a tag list holds and disables If-Modified-Since.
        make("inm star get", {{"If-None-Match", "*"}}, k304),
        make("inm star head", {{"If-None-Match", "*"}}, k304, "HEAD"),
        make("inm star post", {{"If-None-Match", "*"}}, k412, "POST"),
        make("inm tag", {{"If-None-Match", "\"abc\", W/\"def\""}}, kProceed),
        make("inm tag beats ims", {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kAfter}},
             kProceed),
        // Precedence: the 412 conditions come first.
        make("ius fails before ims", {{"If-Unmodified-Since", kBefore}, {"If-Modified-Since", kAfter}},
             k412),
        make("if-match fails before inm", {{"If-Match", "\"a\""}, {"If-None-Match", "*"}}, k412),
        make("ius holds then ims", {{"If-Unmodified-Since", kAfter}, {"If-Modified-Since", kAfter}},
             k304)),
    [](const ::testing::TestParamInfo<ConditionCase>& info) {
      // GoogleTest needs unique names without blanks or dashes: "if-match star" becomes
      // "if_match_star". Two labels that differ only in punctuation would collide.
      std::string out;
      // std::isalnum is undefined for negative values, which a plain char can hold, hence the
      // cast.
      for (char c : info.param.label) out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
      return out;
    });

TEST(IfRange, DatesAndTags) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> modified;
    bool want;
  };
  // Blanks around the date and the asctime form are accepted because the parsed time is compared,
  // not the text. Whatever is not a date equal to a known modification time gives false.
  const Case cases[] = {
      {kAtModified, kModified, true},
      {"  Sun, 06 Nov 1994 08:49:37 GMT ", kModified, true},
      {"Sun Nov  6 08:49:37 1994", kModified, true},
      {kAfter, kModified, false},   // must match exactly, not just be later
      {kBefore, kModified, false},
      {kAtModified, std::nullopt, false},
      {"\"abc\"", kModified, false},  // no entity tags are generated
      {"W/\"abc\"", kModified, false},
      {"garbage", kModified, false},
      {"", kModified, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server::ifRangeHolds(c.value, c.modified, kNow), c.want) << '"' << c.value << '"';
  }
}

TEST(CombinedHeader, JoinsFields) {
  web::Headers h;
  // An absent field gives nullopt, which callers can tell apart from a field that is present but
  // empty.
  EXPECT_EQ(server::combinedHeader(h, "If-Match"), std::nullopt);
  h.add("If-Match", "\"a\"");
  h.add("if-match", "\"b\"");
  // Field names match regardless of case, and the values are joined in the order in which they
  // were added.
  EXPECT_EQ(server::combinedHeader(h, "If-Match"), std::optional<std::string>("\"a\", \"b\""));
}

}  // namespace
