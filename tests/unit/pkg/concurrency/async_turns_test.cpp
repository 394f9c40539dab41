#include "pkg/concurrency/async_turns.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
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

// A waiter whose stop is requested leaves the queue at once holding nothing, and those
// behind it move up: a heavy waiter at the head that leaves lets a lighter one through
// while the turns it waited for are still held. A stop requested before the call never
// queues.
TEST(AsyncTurns, AStoppedWaiterLeavesAtOnceAndTheNextOneMovesUp) {
  asio::io_context io(1);
  concurrency::AsyncTurns turns(10);
  std::stop_source heavyStop;
  std::vector<std::string> events;
  bool releaseHolder = false;
  asio::steady_timer holderWait(io, asio::steady_timer::time_point::max());
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const bool granted = co_await turns.acquire(6);
        EXPECT_TRUE(granted);
        concurrency::AsyncTurns::Held held(turns, 6);
        events.push_back("holder in");
        while (!releaseHolder) co_await holderWait.async_wait(asio::as_tuple(asio::use_awaitable));
        events.push_back("holder out");
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const bool granted = co_await turns.acquire(8, heavyStop.get_token());
        events.push_back(granted ? "heavy in" : "heavy stopped");
        if (granted) turns.release(8);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const bool granted = co_await turns.acquire(3);
        EXPECT_TRUE(granted);
        concurrency::AsyncTurns::Held held(turns, 3);
        events.push_back("light in");
        // The light one got its turn beside the holder: the holder may go now.
        releaseHolder = true;
        holderWait.cancel();
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Everyone above has queued or entered by now.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        EXPECT_EQ(turns.waiting(), 2u);
        heavyStop.request_stop();
        EXPECT_EQ(turns.waiting(), 0u) << "the light one was granted as the heavy one left";
        std::stop_source already;
        already.request_stop();
        const bool granted = co_await turns.acquire(1, already.get_token());
        EXPECT_FALSE(granted);
        events.push_back("already stopped refused");
      },
      asio::detached);
  io.run();
  EXPECT_EQ(events, (std::vector<std::string>{"holder in", "already stopped refused", "heavy stopped", "light in",
                                              "holder out"}));
  EXPECT_EQ(turns.waiting(), 0u);
  // Every turn came back: the whole capacity can be taken again at once.
  bool whole = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        whole = co_await turns.acquire(10);
        turns.release(10);
      },
      asio::detached);
  io.restart();
  io.run();
  EXPECT_TRUE(whole);
}

// A stop from another thread, racing grants made there too, never loses or doubles a turn.
TEST(AsyncTurns, StopsFromOtherThreadsNeverLoseATurn) {
  concurrency::AsyncTurns turns(2);
  asio::io_context io(1);
  std::atomic<int> granted{0};
  std::atomic<int> stopped{0};
  std::atomic<int> holding{0};
  std::atomic<int> most{0};
  std::vector<std::unique_ptr<std::stop_source>> stops;
  constexpr int kWaiters = 400;
  for (int i = 0; i < kWaiters; ++i) stops.push_back(std::make_unique<std::stop_source>());
  for (int i = 0; i < kWaiters; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          if (!co_await turns.acquire(1, stops[i]->get_token())) {
            ++stopped;
            co_return;
          }
          concurrency::AsyncTurns::Held held(turns);
          int now = ++holding;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          ++granted;
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          --holding;
        },
        asio::detached);
  }
  std::thread stopper([&] {
    for (int i = 0; i < kWaiters; i += 2) stops[i]->request_stop();
  });
  io.run();
  stopper.join();
  EXPECT_EQ(granted.load() + stopped.load(), kWaiters);
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(turns.waiting(), 0u);
  bool whole = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        whole = co_await turns.acquire(2);
        turns.release(2);
      },
      asio::detached);
  io.restart();
  io.run();
  EXPECT_TRUE(whole);
}

}  // namespace
