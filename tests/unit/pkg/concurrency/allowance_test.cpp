/*
 * Checks that places taken from an Allowance are counted exactly, first through take and giveBack,
 * then through AllowanceShare, which takes on construction and gives back when destroyed. The last
 * test has eight threads compete for five places.
 */
#include "pkg/concurrency/allowance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using concurrency::Allowance;
using concurrency::AllowanceShare;

TEST(Allowance, TakesWhatIsLeftUpToWhatIsAsked) {
  struct Case {
    std::size_t places, first, second;
    std::size_t gotFirst, gotSecond, left;
  } cases[] = {
      {4, 3, 3, 3, 1, 0},  // the second gets the one place left
      {4, 0, 2, 0, 2, 2},  // asking for nothing takes nothing
      {0, 2, 1, 0, 0, 0},  // none at all: every taker goes on with none
      {5, 5, 1, 5, 0, 0},
  };
  for (const Case& c : cases) {
    Allowance a(c.places);
    EXPECT_EQ(a.take(c.first), c.gotFirst) << c.places << " places";
    EXPECT_EQ(a.take(c.second), c.gotSecond) << c.places << " places";
    EXPECT_EQ(a.left(), c.left) << c.places << " places";
    // Returns what was granted, not what was asked: in the first case 3 + 1 = 4, though 6 were
    // requested.
    a.giveBack(c.gotFirst + c.gotSecond);
    EXPECT_EQ(a.left(), c.places) << "everything given back";
  }
}

TEST(Allowance, AShareGivesItsPlacesBackHoweverItsScopeEnds) {
  Allowance a(3);
  {
    AllowanceShare s(&a, 2);
    EXPECT_EQ(s.taken(), 2u);
    EXPECT_EQ(a.left(), 1u);
  }
  EXPECT_EQ(a.left(), 3u);
  try {
    AllowanceShare s(&a, 3);
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(a.left(), 3u) << "a failure inside the scope lost places";
  AllowanceShare unbounded(nullptr, 7);
  EXPECT_EQ(unbounded.taken(), 7u) << "without an allowance every place asked for is given";
}

TEST(Allowance, ConcurrentTakersNeverHoldMoreThanThereIs) {
  Allowance a(5);
  std::atomic<std::size_t> held{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        AllowanceShare s(&a, 2);
        // fetch_add gives the value before the addition, so the share's own places are added again
        // to get the total.
        const std::size_t now = held.fetch_add(s.taken()) + s.taken();
        std::size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Must come before the share is destroyed; otherwise another thread could take the freed
        // places while held still counts them, and most could exceed 5.
        held.fetch_sub(s.taken());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(most.load(), 5u);
  EXPECT_EQ(a.left(), 5u) << "places drifted";
}

}  // namespace
