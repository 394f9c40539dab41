#include "transport/json_body.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Fills the room with a pattern that shows a lost, shifted or repeated piece.
void fill(transport::ByteBuffer& b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) b.room()[i] = static_cast<char>('a' + (b.size() + i) % 23);
  b.commit(n);
}

bool holdsPattern(const transport::ByteBuffer& b) {
  const std::string_view v = b.view();
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != static_cast<char>('a' + i % 23)) return false;
  }
  return true;
}

TEST(ByteBuffer, KeepsItsBytesAcrossEveryKindOfGrowthAndMove) {
  // Small room on the heap, then past the size from which bytes are mapped, then growing in
  // place or by moving pages: each step keeps what is held.
  transport::ByteBuffer b;
  for (std::size_t capacity : {std::size_t{16}, std::size_t{4096}, std::size_t{200} << 10, std::size_t{300} << 10,
                               std::size_t{1} << 20, std::size_t{9} << 20}) {
    SCOPED_TRACE(capacity);
    b.reserve(capacity);
    ASSERT_GE(b.capacity(), capacity);
    fill(b, b.capacity() - b.size() - 1);
    EXPECT_TRUE(holdsPattern(b));
  }
  b.reserve(1);  // never shrinks
  EXPECT_TRUE(holdsPattern(b));
  transport::ByteBuffer moved = std::move(b);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_TRUE(holdsPattern(moved));
  transport::ByteBuffer small;
  small.reserve(8);
  fill(small, 8);
  small = std::move(moved);  // the small one's room is given back, the large one taken
  EXPECT_TRUE(holdsPattern(small));
  EXPECT_EQ(small.size(), (std::size_t{9} << 20) - 1);
  small.clear();
  EXPECT_EQ(small.size(), 0u);
  EXPECT_EQ(small.capacity(), 0u);
  small.reserve(100);
  fill(small, 50);
  EXPECT_TRUE(holdsPattern(small));
}

}  // namespace
