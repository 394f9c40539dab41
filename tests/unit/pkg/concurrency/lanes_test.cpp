/*
 * Drives concurrency::Lanes from many threads and checks how run() treats its callers: how many
 * jobs overlap, who goes first, and what a stop or an exception does. Most interleavings are
 * forced, not hoped for. A Gate job occupies a lane until its flag opens, HeldLane keeps a single
 * lane busy that way, and untilQueued() holds the test back until the expected callers are in
 * line. The test then opens the gate or requests a stop, and reads the outcome from atomics, a
 * promise or the recorded order.
 */
#include "pkg/concurrency/lanes.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Waits for exactly n and has no deadline, so the lane must be held meanwhile: a queue that
// drained or passed n between two looks would keep this spinning.
void untilQueued(concurrency::Lanes& lanes, std::size_t n) {
  while (lanes.queued() != n) std::this_thread::yield();
}

// A job that runs until `open` is set, telling `started` that it has begun.
struct Gate {
  // A promise can be set once, so a Gate serves a single run of its job; a second run would throw
  // from set_value().
  std::promise<void> started;
  std::atomic<bool> open{false};
  // The returned function keeps a pointer to this Gate, which must outlive the run.
  std::function<void()> job() {
    return [this] {
      started.set_value();
      while (!open.load()) std::this_thread::sleep_for(1ms);
    };
  }
};

// One lane, held by a gated job until release().
struct HeldLane {
  concurrency::Lanes lanes{1, "test-lanes"};
  Gate gate;
  std::thread holder;
  HeldLane() {
    holder = std::thread([this] { lanes.run(gate.job()); });
    // The constructor returns only once the gated job occupies the lane, so a later run() has to
    // queue.
    gate.started.get_future().wait();
  }
  ~HeldLane() {
    // A test that already called release() has joined the holder; joining again would throw.
    if (holder.joinable()) release();
  }
  void release() {
    // Opened before the join, which would otherwise wait for a job that cannot end.
    gate.open = true;
    holder.join();
  }
};

TEST(Lanes, NeverMoreJobsRunningThanLanes) {
  concurrency::Lanes lanes(3, "test-lanes");
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> ran{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 12; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(lanes.run([&] {
          int now = ++inside;
          int seen = most.load();
          // Raises the maximum without a lock. With now = 3 and seen = 2, if another thread stores
          // 3 first, the exchange fails, reloads seen as 3, and the loop ends.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::yield();
          --inside;
          ++ran;
        }));
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(ran.load(), 12 * 300);
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 2);  // 12 callers on 3 lanes do overlap
  EXPECT_EQ(lanes.queued(), 0u);
}

TEST(Lanes, QueuedJobsStartInArrivalOrder) {
  HeldLane held;
  concurrency::Lanes& lanes = held.lanes;
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> callers;
  for (int t = 0; t < 5; ++t) {
    callers.emplace_back([&, t] {
      lanes.run([&, t] {
        std::lock_guard lock(orderMutex);
        order.push_back(t);
      });
    });
    untilQueued(lanes, static_cast<std::size_t>(t) + 1);  // caller t is queued before t + 1 starts
  }
  held.release();
  for (auto& c : callers) c.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Lanes, ACallerThatStopsBeforeItsJobStartsLeavesAndTheJobNeverRuns) {
  HeldLane held;
  concurrency::Lanes& lanes = held.lanes;

  std::stop_source stop;
  std::atomic<bool> ranStopped{false};
  std::promise<bool> outcome;
  // The result goes through a promise so the test can wait for it with a deadline, which a plain
  // join could not do.
  std::thread waiter([&] { outcome.set_value(lanes.run([&] { ranStopped = true; }, stop.get_token())); });
  untilQueued(lanes, 1);
  // A caller behind it keeps its place and runs once the lane is free.
  std::atomic<bool> ranBehind{false};
  std::thread behind([&] { lanes.run([&] { ranBehind = true; }); });
  untilQueued(lanes, 2);

  stop.request_stop();
  auto result = outcome.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the stopped caller still waits";
  EXPECT_FALSE(result.get());
  EXPECT_EQ(lanes.queued(), 1u);

  held.release();
  behind.join();
  waiter.join();
  EXPECT_TRUE(ranBehind.load());
  EXPECT_FALSE(ranStopped.load());
  // A stop requested before queueing never queues.
  EXPECT_FALSE(lanes.run([&] { ranStopped = true; }, stop.get_token()));
  EXPECT_FALSE(ranStopped.load());
}

TEST(Lanes, AStopWhileTheJobRunsWaitsForItsEnd) {
  concurrency::Lanes lanes(1, "test-lanes");
  Gate gate;
  std::stop_source stop;
  std::atomic<bool> finished{false};
  std::promise<bool> outcome;
  std::thread caller([&] {
    outcome.set_value(lanes.run(
        [&] {
          gate.job()();
          finished = true;
        },
        stop.get_token()));
  });
  gate.started.get_future().wait();
  stop.request_stop();
  auto result = outcome.get_future();
  // The timeout is the expected outcome: the stop is already requested, yet run() stays until the
  // gate opens and then returns true, because its job did run.
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout) << "run() left while its job still ran";
  gate.open = true;
  EXPECT_TRUE(result.get());
  EXPECT_TRUE(finished.load());
  caller.join();
}

TEST(Lanes, AJobsExceptionReachesItsCallerAndTheLaneServesOn) {
  concurrency::Lanes lanes(1, "test-lanes");
  EXPECT_THROW(lanes.run([] { throw std::runtime_error("job failed"); }), std::runtime_error);
  int value = 0;
  EXPECT_TRUE(lanes.run([&] { value = 7; }));
  EXPECT_EQ(value, 7);
}

}  // namespace
