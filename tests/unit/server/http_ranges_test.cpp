/*
 * Checks how a Range header and a file size become an outcome and a list of byte ranges, and how
 * the Content-Range values are written. Most cases are table rows fed through one parameterized
 * test, which compares the outcome first, then the number of ranges, then each start and length.
 * The rows are grouped by the rule they exercise, so a failing suite name already points at the
 * rule. The limit on the number of ranges needs generated headers and has its own tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/http_ranges.h"

namespace {

using server::ByteRange;
using server::RangeOutcome;

struct RangeCase {
  std::string header;
  std::int64_t size;
  RangeOutcome outcome;
  std::vector<ByteRange> ranges;
};

// Turns the outcome into words so that a failed comparison prints "partial" instead of a bare
// number. The "?" is reached only for a value outside the four enumerators.
std::string outcomeName(RangeOutcome o) {
  switch (o) {
    case RangeOutcome::kWholeFile: return "whole file";
    case RangeOutcome::kPartial: return "partial";
    case RangeOutcome::kInvalid: return "invalid";
    case RangeOutcome::kUnsatisfiable: return "unsatisfiable";
  }
  return "?";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RangeCase.
void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << '"' << c.header << "\" of " << c.size << " bytes";
}

class ParseRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ParseRangeTest, Outcome) {
  const RangeCase& c = GetParam();
  const server::RangeRequest got = server::parseRange(c.header, c.size);
  EXPECT_EQ(outcomeName(got.outcome), outcomeName(c.outcome)) << '"' << c.header << '"';
  // This has to stop the test on a mismatch: the loop below indexes got.ranges by the expected
  // count and would read past its end if fewer ranges came back.
  ASSERT_EQ(got.ranges.size(), c.ranges.size()) << '"' << c.header << '"';
  for (std::size_t i = 0; i < c.ranges.size(); ++i) {
    EXPECT_EQ(got.ranges[i].start, c.ranges[i].start) << '"' << c.header << "\" part " << i;
    EXPECT_EQ(got.ranges[i].length, c.ranges[i].length) << '"' << c.header << "\" part " << i;
  }
}

constexpr auto kWhole = RangeOutcome::kWholeFile;
constexpr auto kPartial = RangeOutcome::kPartial;
constexpr auto kInvalid = RangeOutcome::kInvalid;
constexpr auto kUnsat = RangeOutcome::kUnsatisfiable;

// Both ends of a range are inclusive, so 10-19 starts at 10 and has 19 - 10 + 1 = 10 bytes. A
// suffix counts back from the end: -10 of 100 bytes starts at 90.
INSTANTIATE_TEST_SUITE_P(
    Valid, ParseRangeTest,
    ::testing::Values(
        RangeCase{"bytes=0-9", 100, kPartial, {{0, 10}}},
        RangeCase{"bytes=10-19", 100, kPartial, {{10, 10}}},
        RangeCase{"bytes=99-99", 100, kPartial, {{99, 1}}},
        RangeCase{"bytes=0-", 100, kPartial, {{0, 100}}},
        RangeCase{"bytes=90-", 100, kPartial, {{90, 10}}},
        RangeCase{"bytes=-10", 100, kPartial, {{90, 10}}},
        RangeCase{"bytes=-100", 100, kPartial, {{0, 100}}},
        RangeCase{"Bytes=0-0", 100, kPartial, {{0, 1}}},  // the unit ignores case
        RangeCase{"BYTES=0-0", 100, kPartial, {{0, 1}}}));

// An end past the file is cut to the last byte: 90-200 of 100 bytes becomes 90-99, length 10. The
// long digit strings exceed a 64-bit integer and must act as a very large number, neither wrapping
// around nor making the header invalid.
INSTANTIATE_TEST_SUITE_P(
    Clipped, ParseRangeTest,
    ::testing::Values(
        RangeCase{"bytes=90-200", 100, kPartial, {{90, 10}}},
        RangeCase{"bytes=0-99999999999999999999999", 100, kPartial, {{0, 100}}},
        RangeCase{"bytes=-500", 100, kPartial, {{0, 100}}},
        RangeCase{"bytes=-99999999999999999999999", 100, kPartial, {{0, 100}}}));

// The requested lengths are added up and compared with the file size. 0-49,25-74 asks for 50 + 50
// = 100 of 100 bytes and is kept, while 0-59,40-99 asks for 120 and falls back to the whole file.
INSTANTIATE_TEST_SUITE_P(
    Multiple, ParseRangeTest,
    ::testing::Values(
        RangeCase{"bytes=0-9,20-29", 100, kPartial, {{0, 10}, {20, 10}}},
        RangeCase{"bytes=0-9 , 20-29,\t-5", 100, kPartial, {{0, 10}, {20, 10}, {95, 5}}},
        RangeCase{"bytes=50-59,0-9", 100, kPartial, {{50, 10}, {0, 10}}},  // order kept
        RangeCase{"bytes=0-9,,20-29,", 100, kPartial, {{0, 10}, {20, 10}}},  // empty elements
        RangeCase{"bytes=0-9,200-300", 100, kPartial, {{0, 10}}},  // unsatisfiable one dropped
        RangeCase{"bytes=-0,0-0", 100, kPartial, {{0, 1}}},
        // Overlapping ranges that stay within the file's size are kept as asked.
        RangeCase{"bytes=0-49,25-74", 100, kPartial, {{0, 50}, {25, 50}}},
        // More bytes than the file holds: the header is ignored.
        RangeCase{"bytes=0-59,40-99", 100, kWhole, {}},
        RangeCase{"bytes=0-,0-", 100, kWhole, {}},
        RangeCase{"bytes=0-0,0-0,0-0", 2, kWhole, {}}));

// The grammar is right in these rows but no requested byte exists. Positions start at 0, so 100 is
// already past the end of a 100-byte file, and a suffix of zero bytes selects nothing whatever the
// size.
INSTANTIATE_TEST_SUITE_P(
    Unsatisfiable, ParseRangeTest,
    ::testing::Values(
        RangeCase{"bytes=100-", 100, kUnsat, {}},
        RangeCase{"bytes=100-200", 100, kUnsat, {}},
        RangeCase{"bytes=-0", 100, kUnsat, {}},
        RangeCase{"bytes=100-100,200-", 100, kUnsat, {}},
        RangeCase{"bytes=99999999999999999999999-", 100, kUnsat, {}},
        RangeCase{"bytes=0-0", 0, kUnsat, {}},
        RangeCase{"bytes=-0", 0, kUnsat, {}},
        // A zero-length file's only satisfiable form is a suffix: the whole empty file.
        RangeCase{"bytes=-5", 0, kWhole, {}}));

// Blanks are accepted around the commas between ranges, but not inside a range. An end before its
// start, as in 9-5, is a grammar error here and not an unsatisfiable range.
INSTANTIATE_TEST_SUITE_P(
    Invalid, ParseRangeTest,
    ::testing::Values(
        RangeCase{"bytes=", 100, kInvalid, {}},
        RangeCase{"bytes=,", 100, kInvalid, {}},
        RangeCase{"bytes=abc", 100, kInvalid, {}},
        RangeCase{"bytes=5", 100, kInvalid, {}},
        RangeCase{"bytes=-", 100, kInvalid, {}},
        RangeCase{"bytes=9-5", 100, kInvalid, {}},
        RangeCase{"bytes=1-2-3", 100, kInvalid, {}},
        RangeCase{"bytes=+1-2", 100, kInvalid, {}},
        RangeCase{"bytes=0x10-0x20", 100, kInvalid, {}},
        RangeCase{"bytes= 0 -9", 100, kInvalid, {}},
        RangeCase{"bytes=--5", 100, kInvalid, {}},
        RangeCase{"bytes=0-9,x", 100, kInvalid, {}},  // one bad element spoils the header
        RangeCase{"bytes 0-9", 100, kInvalid, {}},
        RangeCase{"0-9", 100, kInvalid, {}}));

INSTANTIATE_TEST_SUITE_P(
    Ignored, ParseRangeTest,
    ::testing::Values(
        RangeCase{"", 100, kWhole, {}},
        RangeCase{"   ", 100, kWhole, {}},
        RangeCase{"items=0-9", 100, kWhole, {}},  // an unknown unit is ignored
        RangeCase{"bytesx=0-9", 100, kWhole, {}}));

// "bytes=0-0,2-2,4-4,...": `count` one-byte ranges that never overlap.
std::string oneByteRanges(std::size_t count) {
  // With count 3 this gives "bytes=0-0,2-2,4-4". The total asked for is count bytes, which stays
  // below the file size in the tests that use it for the count limit.
  std::string header = "bytes=";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) header += ",";
    header += std::to_string(2 * i) + "-" + std::to_string(2 * i);
  }
  return header;
}

TEST(ParseRangeLimit, UpToTheLimitIsPartialAndOneMoreIsTheWholeFile) {
  // The last range at the limit starts at 2 * limit - 2, so the size has to stay above that or
  // ranges would be dropped before they are counted.
  const std::int64_t size = 10000;
  const std::size_t limit = server::kDefaultMaxRanges;
  const server::RangeRequest atLimit = server::parseRange(oneByteRanges(limit), size);
  EXPECT_EQ(outcomeName(atLimit.outcome), "partial");
  EXPECT_EQ(atLimit.ranges.size(), limit);
  const server::RangeRequest over = server::parseRange(oneByteRanges(limit + 1), size);
  EXPECT_EQ(outcomeName(over.outcome), "whole file");
  EXPECT_TRUE(over.ranges.empty());
  // Of these 100000 ranges, 5000 start inside the file and ask for 5000 of its 10000 bytes, so the
  // number of ranges and not the byte total leads to the whole file.
  EXPECT_EQ(outcomeName(server::parseRange(oneByteRanges(100000), size).outcome), "whole file");
}

TEST(ParseRangeLimit, OnlySatisfiableRangesCountAndTheGrammarStillHolds) {
  // Ranges past the end are dropped before counting.
  const std::string header = oneByteRanges(3) + ",500-600,700-";
  // The third argument replaces the default limit. Five ranges are sent, but 500-600 and 700- lie
  // past byte 99, which leaves exactly the three allowed.
  EXPECT_EQ(outcomeName(server::parseRange(header, 100, 3).outcome), "partial");
  EXPECT_EQ(outcomeName(server::parseRange(oneByteRanges(4), 100, 3).outcome), "whole file");
  // A bad element after too many ranges still makes the header invalid.
  EXPECT_EQ(outcomeName(server::parseRange(oneByteRanges(4) + ",x", 100, 3).outcome), "invalid");
}

TEST(ContentRange, Values) {
  // The header gives an inclusive last byte, start + length - 1: start 0 and length 10 become 0-9.
  EXPECT_EQ(server::contentRangeValue({0, 10}, 100), "bytes 0-9/100");
  EXPECT_EQ(server::contentRangeValue({99, 1}, 100), "bytes 99-99/100");
  EXPECT_EQ(server::unsatisfiedContentRange(100), "bytes */100");
  EXPECT_EQ(server::unsatisfiedContentRange(0), "bytes */0");
}

}  // namespace
