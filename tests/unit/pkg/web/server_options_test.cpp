#include "pkg/web/server_options.h"

#include <gtest/gtest.h>

namespace {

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
