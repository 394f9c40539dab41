// How the pool's messages write its limits' durations.
#include <gtest/gtest.h>

#include "pkg/database/limits.h"

namespace {

using std::chrono::milliseconds;

// The unit is chosen by what divides evenly. 90000 ms is no whole number of minutes and stays 90s,
// while 120000 ms is, and becomes 2m.
TEST(DatabaseLimits, DurationsAreWrittenInTheirLargestWholeUnit) {
  EXPECT_EQ(database::durationText(milliseconds(300)), "300ms");
  EXPECT_EQ(database::durationText(milliseconds(1000)), "1s");
  // Half a second still fits one decimal, but 1250 ms would need two and stays in milliseconds.
  EXPECT_EQ(database::durationText(milliseconds(1500)), "1.5s");
  EXPECT_EQ(database::durationText(milliseconds(1250)), "1250ms");
  EXPECT_EQ(database::durationText(milliseconds(10000)), "10s");
  EXPECT_EQ(database::durationText(milliseconds(90000)), "90s");
  EXPECT_EQ(database::durationText(milliseconds(120000)), "2m");
}

}  // namespace
