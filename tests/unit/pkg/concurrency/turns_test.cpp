#include "pkg/concurrency/turns.h"

#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Blocks until `turns` has `n` callers waiting.
void untilWaiting(concurrency::Turns& turns, std::size_t n) {
  while (turns.waiting() != n) std::this_thread::yield();
}

TEST(Turns, NeverMoreHoldersThanTurns) {
  concurrency::Turns turns(3);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        concurrency::Turns::Held held(turns);
        int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --inside;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);
  EXPECT_EQ(turns.waiting(), 0u);
}

TEST(Turns, WaitersGetTheirTurnInArrivalOrder) {
  concurrency::Turns turns(1);
  turns.acquire();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int t = 0; t < 5; ++t) {
    threads.emplace_back([&, t] {
      turns.acquire();
      {
        std::lock_guard lock(order_mutex);
        order.push_back(t);
      }
      turns.release();
    });
    untilWaiting(turns, static_cast<std::size_t>(t) + 1);  // thread t is queued before t + 1 starts
  }
  turns.release();
  for (auto& th : threads) th.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Turns, AReleasedTurnGoesToTheWaiterNotToANewcomer) {
  concurrency::Turns turns(1);
  turns.acquire();
  std::atomic<bool> waiterHasIt{false};
  std::thread waiter([&] {
    turns.acquire();
    waiterHasIt = true;
  });
  untilWaiting(turns, 1);
  turns.release();
  // The turn was handed over inside release(): a newcomer finds none free and queues.
  std::atomic<bool> newcomerHasIt{false};
  std::thread newcomer([&] {
    turns.acquire();
    newcomerHasIt = true;
    turns.release();
  });
  waiter.join();
  EXPECT_TRUE(waiterHasIt.load());
  untilWaiting(turns, 1);
  EXPECT_FALSE(newcomerHasIt.load());
  turns.release();  // the waiter's turn
  newcomer.join();
  EXPECT_TRUE(newcomerHasIt.load());
}

// A waiter whose stop is requested leaves the queue holding nothing; the turn then goes to
// the one behind it, and a stop requested before the call never queues.
TEST(Turns, AStoppedWaiterLeavesAndTheTurnGoesToTheNext) {
  concurrency::Turns turns(1);
  turns.acquire();
  std::stop_source stop;
  std::atomic<int> first{-1};
  std::thread stopped([&] { first = turns.acquire(stop.get_token()) ? 1 : 0; });
  untilWaiting(turns, 1);
  std::atomic<bool> nextHasIt{false};
  std::thread next([&] {
    turns.acquire();
    nextHasIt = true;
    turns.release();
  });
  untilWaiting(turns, 2);
  stop.request_stop();
  stopped.join();
  EXPECT_EQ(first.load(), 0);
  EXPECT_EQ(turns.waiting(), 1u);
  turns.release();
  next.join();
  EXPECT_TRUE(nextHasIt.load());
  EXPECT_FALSE(turns.acquire(stop.get_token()));
  EXPECT_EQ(turns.waiting(), 0u);
  EXPECT_TRUE(turns.acquire(std::stop_token()));  // the one turn is free again
  turns.release();
}

}  // namespace
