// A statement that throws while it runs (here: no memory for a long value) gives its
// connection back: the pool's count of open connections does not drift, and the pool serves on.
//
// Allocations of this binary go through the replacement below, which fails the large ones
// while a test asks for it on the calling thread. The client library allocates with malloc,
// so only the pool's own copy of a value fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "tests/support/database_fixture.h"

namespace {
thread_local std::size_t failAbove = 0;  // 0: nothing fails
}

void* operator new(std::size_t size) {
  if (failAbove != 0 && size > failAbove) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

class IntegrationDatabasePoolFault : public testing_support::DatabaseFixture {};

TEST_F(IntegrationDatabasePoolFault, AStatementThatThrowsGivesItsConnectionBack) {
  const std::string big = "SELECT REPEAT('x', 4 * 1024 * 1024)";
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    failAbove = 1024 * 1024;
    EXPECT_THROW(pool().queryRow(big), std::bad_alloc);
    failAbove = 0;
    // The connection was mid-result: it is closed, not kept.
    auto stats = pool().stats();
    EXPECT_EQ(stats.open, 0u);
    EXPECT_EQ(stats.idle, 0u);
  }
  std::string value;
  ASSERT_TRUE(pool().queryRow(big).scan(&value).ok());
  EXPECT_EQ(value.size(), 4u * 1024 * 1024);
  auto stats = pool().stats();
  EXPECT_EQ(stats.open, 1u);
  EXPECT_EQ(stats.idle, 1u);
  EXPECT_EQ(stats.connects, 4u);
}

// At the bound, a drift would leave the pool believing every place taken: the next caller
// would wait in vain. With the bound at one, three throws in a row and a statement after them.
TEST_F(IntegrationDatabasePoolFault, AThrowingStatementDoesNotUseUpThePlacesOfABoundedPool) {
  database::Limits limits;
  limits.maxOpen = 1;
  limits.waitTimeout = std::chrono::milliseconds(500);
  database::Pool one(db().settings(), limits);
  for (int round = 0; round < 3; ++round) {
    failAbove = 1024 * 1024;
    EXPECT_THROW(one.queryRow("SELECT REPEAT('y', 2 * 1024 * 1024)"), std::bad_alloc);
    failAbove = 0;
  }
  database::ExecResult after = one.exec("DO 1");
  EXPECT_TRUE(after.err.ok()) << after.err.message();
  EXPECT_EQ(one.stats().open, 1u);
}

}  // namespace
