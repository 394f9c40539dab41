#include "graph/runtime/single_flight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace graph::runtime {
namespace {

// Until `flight` reports `n` callers that joined another's call.
void untilJoined(const SingleFlight<std::shared_ptr<int>>& flight, std::size_t n) {
  while (flight.joined() < n) std::this_thread::yield();
}

TEST(SingleFlight, CallersWithTheSameKeyAtTheSameTimeShareOneComputation) {
  constexpr int kCallers = 8;
  SingleFlight<std::shared_ptr<int>> flight;
  std::atomic<int> computed{0};
  std::vector<std::shared_ptr<int>> got(kCallers);
  const std::string key(100000, 'q');  // keys are views: each caller has its own copy
  std::vector<std::thread> threads;
  for (int t = 0; t < kCallers; ++t) {
    threads.emplace_back([&, t] {
      const std::string mine = key;
      got[t] = flight.run(mine, [&] {
        ++computed;
        untilJoined(flight, kCallers - 1);  // the others are waiting for this result
        return std::make_shared<int>(42);
      });
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(computed.load(), 1);
  EXPECT_EQ(flight.joined(), static_cast<std::size_t>(kCallers - 1));
  for (const auto& g : got) {
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g, got[0]) << "every caller gets the one result";
  }
  // The call is over: the next caller computes afresh.
  auto again = flight.run(key, [&] {
    ++computed;
    return std::make_shared<int>(7);
  });
  EXPECT_EQ(*again, 7);
  EXPECT_EQ(computed.load(), 2);
}

TEST(SingleFlight, DifferentKeysDoNotWaitForEachOther) {
  SingleFlight<std::shared_ptr<int>> flight;
  // The outer computation runs another key's call inside itself: were keys confused, it
  // would wait for itself forever.
  auto outer = flight.run("a", [&] { return flight.run("b", [] { return std::make_shared<int>(2); }); });
  EXPECT_EQ(*outer, 2);
  EXPECT_EQ(flight.joined(), 0u);
}

TEST(SingleFlight, AFailureReachesEveryWaitingCaller) {
  constexpr int kCallers = 4;
  SingleFlight<std::shared_ptr<int>> flight;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kCallers; ++t) {
    threads.emplace_back([&] {
      try {
        flight.run("k", [&]() -> std::shared_ptr<int> {
          untilJoined(flight, kCallers - 1);
          throw std::runtime_error("parser gave up");
        });
      } catch (const std::runtime_error& e) {
        if (std::string(e.what()) == "parser gave up") ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), kCallers);
  // A failed call is forgotten like any other.
  EXPECT_EQ(*flight.run("k", [] { return std::make_shared<int>(1); }), 1);
}

}  // namespace
}  // namespace graph::runtime
