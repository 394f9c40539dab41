#include "pkg/concurrency/async_turns.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;

// Coroutines that each hold a turn across a few trips through the executor.
TEST(AsyncTurns, AtMostTheTurnsHeldAndWaitersServedInOrder) {
  asio::io_context io(1);
  concurrency::AsyncTurns turns(2);
  int holding = 0;
  int most = 0;
  std::vector<int> order;
  for (int i = 0; i < 6; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          co_await turns.acquire();
          concurrency::AsyncTurns::Held held(turns);
          order.push_back(i);
          most = std::max(most, ++holding);
          for (int k = 0; k < 3; ++k) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          --holding;
        },
        asio::detached);
  }
  io.run();
  EXPECT_EQ(most, 2);
  EXPECT_EQ(holding, 0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(turns.waiting(), 0u);
}

// Weighted turns (bytes of a budget, say): at most the capacity held at once, waiters served
// in arrival order even when a lighter one behind would fit, and a weight above the capacity
// held alone.
TEST(AsyncTurns, WeightsStayWithinTheCapacityInArrivalOrderAndTheHeaviestRunsAlone) {
  asio::io_context io(1);
  concurrency::AsyncTurns turns(10);
  std::size_t held = 0;
  std::size_t most = 0;
  std::vector<int> order;
  std::vector<std::size_t> heldWhenStarting;
  const std::vector<std::size_t> weights = {6, 6, 1, 25, 4, 4};
  for (int i = 0; i < static_cast<int>(weights.size()); ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          const std::size_t w = weights[i];
          const std::size_t counted = std::min<std::size_t>(w, 10);
          co_await turns.acquire(w);
          concurrency::AsyncTurns::Held h(turns, w);
          order.push_back(i);
          heldWhenStarting.push_back(held);
          held += counted;
          most = std::max(most, held);
          for (int k = 0; k < 3; ++k) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          held -= counted;
        },
        asio::detached);
  }
  io.run();
  EXPECT_EQ(most, 10u);
  EXPECT_EQ(held, 0u);
  // 1 fits beside 0 but waits behind 1 (6 + 6 > 10); 3 (25, beyond the capacity) starts only
  // once nothing else is held; 4 and 5 then run side by side.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(heldWhenStarting[1], 0u);
  EXPECT_EQ(heldWhenStarting[3], 0u);
  EXPECT_EQ(heldWhenStarting[5], 4u);
  EXPECT_EQ(turns.waiting(), 0u);
}

// Coroutines on several threads share the turns; a turn released on one thread resumes a
// waiter on its own.
TEST(AsyncTurns, TurnsPassBetweenThreads) {
  concurrency::AsyncTurns turns(3);
  std::atomic<int> holding{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  std::vector<std::unique_ptr<asio::io_context>> loops;
  for (int t = 0; t < 4; ++t) loops.push_back(std::make_unique<asio::io_context>(1));
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 50; ++i) {
      asio::co_spawn(
          *loops[t],
          [&]() -> asio::awaitable<void> {
            co_await turns.acquire();
            concurrency::AsyncTurns::Held held(turns);
            int now = ++holding;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            --holding;
            ++done;
          },
          asio::detached);
    }
  }
  std::vector<std::thread> threads;
  for (auto& loop : loops) threads.emplace_back([&loop] { loop->run(); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(done.load(), 200);
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(turns.waiting(), 0u);
}

}  // namespace
