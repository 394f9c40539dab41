// A task group with a bound on tasks in flight: never more than the bound at once, the
// bound reached when there is work for it, every task run once with its result in its
// place, and no deadlock when the pool is busy or groups nest.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "fiber_pipe.h"
#include "pkg/concurrency/fd_watch.h"
#include "pkg/concurrency/fiber.h"
#include "pkg/concurrency/task_group.h"
#include "pkg/concurrency/worker_pool.h"

namespace {

using namespace std::chrono_literals;
using concurrency::TaskGroup;
using concurrency::WorkerPool;

constexpr auto kDeadline = 10s;

// Tasks running now and the most seen at once; wakes whoever waits for a count.
class InFlight {
 public:
  void enter() {
    std::lock_guard lock(mu_);
    ++now_;
    most_ = std::max(most_, now_);
    changed_.notify_all();
  }
  void leave() {
    std::lock_guard lock(mu_);
    --now_;
    ++left_;
    changed_.notify_all();
  }
  // True once `count` have run at once; false when the deadline passes first.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kDeadline, [&] { return most_ >= count; });
  }
  // True once `count` run at once now; false when the deadline passes first.
  bool waitForNow(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kDeadline, [&] { return now_ >= count; });
  }
  // True once `count` have left; false when the deadline passes first.
  bool waitForLeft(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kDeadline, [&] { return left_ >= count; });
  }
  std::size_t most() {
    std::lock_guard lock(mu_);
    return most_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t now_ = 0;
  std::size_t most_ = 0;
  std::size_t left_ = 0;
};

TEST(BoundedTaskGroup, OnAPoolRunsAtMostTheBoundAndKeepsEveryResultInItsPlace) {
  struct Case {
    std::size_t threads, bound, tasks;
  };
  for (const Case c : {Case{8, 3, 60}, Case{8, 1, 20}, Case{2, 4, 30}, Case{16, 8, 200}}) {
    WorkerPool pool(c.threads);
    InFlight inFlight;
    // The first tasks hold their threads until as many run as may: the bound is reached,
    // and an unbounded group would start more meanwhile.
    const std::size_t fill = std::min(c.bound, c.threads + 1);
    std::atomic<std::size_t> started{0};
    std::atomic<bool> filled{true};
    std::vector<std::size_t> results(c.tasks, 0);
    {
      TaskGroup group(&pool, c.bound);
      for (std::size_t i = 0; i < c.tasks; ++i) {
        group.spawn([&, i] {
          inFlight.enter();
          if (started.fetch_add(1) < fill && !inFlight.waitFor(fill)) filled = false;
          results[i] = i * i + 1;
          inFlight.leave();
        });
      }
      group.wait();
    }
    SCOPED_TRACE(testing::Message() << c.threads << " threads, bound " << c.bound);
    EXPECT_TRUE(filled.load()) << "the bound was never reached";
    EXPECT_EQ(inFlight.most(), fill);
    for (std::size_t i = 0; i < c.tasks; ++i) ASSERT_EQ(results[i], i * i + 1) << "task " << i;
  }
}

using Pipe = concurrency_test::FiberPipe;

TEST(BoundedTaskGroup, InAFiberAtMostTheBoundWaitSideBySide) {
  constexpr std::size_t kTasks = 12, kBound = 3;
  std::vector<Pipe> pipes(kTasks);
  InFlight inFlight;
  std::atomic<bool> reached{true};
  // Releases the oldest waiting task each time as many wait as may.
  std::thread releaser([&] {
    for (std::size_t i = 0; i < kTasks; ++i) {
      // Task i is the oldest still waiting: it leaves only once released.
      if (!inFlight.waitForNow(std::min(kBound, kTasks - i))) reached = false;
      pipes[i].put();
      if (!inFlight.waitForLeft(i + 1)) reached = false;
    }
  });
  std::vector<int> ended;
  boost::asio::io_context io(1);
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await concurrency::runInFiber([&] {
          TaskGroup group(nullptr, kBound);
          for (std::size_t i = 0; i < kTasks; ++i) {
            group.spawn([&, i] {
              inFlight.enter();
              pipes[i].take();
              ended.push_back(static_cast<int>(i));
              inFlight.leave();
            });
          }
          group.wait();
        });
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  releaser.join();
  EXPECT_TRUE(reached.load()) << "fewer than the bound waited side by side";
  EXPECT_EQ(inFlight.most(), kBound);
  std::vector<int> inOrder(kTasks);
  for (std::size_t i = 0; i < kTasks; ++i) inOrder[i] = static_cast<int>(i);
  EXPECT_EQ(ended, inOrder);
}

TEST(BoundedTaskGroup, TaskFibersOfTheProcessStayWithinTheirBoundAndEveryTaskStillRuns) {
  // An unbounded group would start a fiber (a mapped stack) for every task that waits.
  constexpr std::size_t kTasks = 30, kMaxFibers = 3, kWide = kMaxFibers + 1;  // the waiter too
  const std::size_t before = concurrency::maxTaskFibers();
  concurrency::setMaxTaskFibers(kMaxFibers);
  std::vector<Pipe> pipes(kTasks);
  InFlight inFlight;
  std::mutex mu;
  std::vector<std::size_t> waiting;  // entered and not released yet
  std::atomic<std::size_t> mostFibers{0};
  std::atomic<bool> reached{true};
  // Each round releases the tasks waiting once as many wait as may.
  std::thread releaser([&] {
    std::size_t released = 0;
    while (released < kTasks) {
      const bool full = inFlight.waitForNow(std::min(kWide, kTasks - released));
      std::vector<std::size_t> now;
      {
        std::lock_guard lock(mu);
        now.swap(waiting);
      }
      if (!full) {
        reached = false;
        for (std::size_t i = released; i < kTasks; ++i) pipes[i].put();  // ends the test
        return;
      }
      for (std::size_t i : now) pipes[i].put();
      released += now.size();
      if (!inFlight.waitForLeft(released)) reached = false;
    }
  });
  std::size_t ended = 0;
  boost::asio::io_context io(1);
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await concurrency::runInFiber([&] {
          TaskGroup group(nullptr);
          for (std::size_t i = 0; i < kTasks; ++i) {
            group.spawn([&, i] {
              {
                std::lock_guard lock(mu);
                waiting.push_back(i);
              }
              std::size_t alive = concurrency::taskFibersAlive();
              std::size_t most = mostFibers.load();
              while (alive > most && !mostFibers.compare_exchange_weak(most, alive)) {
              }
              inFlight.enter();
              pipes[i].take();
              ++ended;
              inFlight.leave();
            });
          }
          group.wait();
        });
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  releaser.join();
  concurrency::setMaxTaskFibers(before);
  EXPECT_TRUE(reached.load()) << "fewer tasks than the fibers allow waited side by side";
  EXPECT_EQ(inFlight.most(), kWide);
  EXPECT_LE(mostFibers.load(), kMaxFibers);
  EXPECT_EQ(ended, kTasks);
  EXPECT_EQ(concurrency::taskFibersAlive(), 0u);
}

// Runs `fn` on the pool; false when it did not end before the deadline.
template <class F>
bool endsOnPool(WorkerPool& pool, F fn) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  boost::asio::post(pool.executor(), [&] {
    fn();
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  return cv.wait_for(lock, kDeadline, [&] { return done; });
}

TEST(BoundedTaskGroup, TheWaiterRunsEveryTaskWhenThePoolIsFull) {
  WorkerPool pool(2);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> blocked{0};
  // Both pool threads are taken until the group is done.
  for (int i = 0; i < 2; ++i) {
    boost::asio::post(pool.executor(), [&] {
      ++blocked;
      std::unique_lock lock(mu);
      cv.wait_for(lock, kDeadline, [&] { return release; });
    });
  }
  std::vector<std::thread::id> ranOn(10);
  {
    TaskGroup group(&pool, 2);
    for (std::size_t i = 0; i < ranOn.size(); ++i) group.spawn([&, i] { ranOn[i] = std::this_thread::get_id(); });
    group.wait();
  }
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(ranOn, std::vector<std::thread::id>(ranOn.size(), std::this_thread::get_id()));
}

TEST(BoundedTaskGroup, NestedBoundedGroupsOnASmallPoolAllEnd) {
  WorkerPool pool(2);
  std::atomic<int> runs{0};
  const bool ended = endsOnPool(pool, [&] {
    TaskGroup outer(&pool, 2);
    for (int i = 0; i < 6; ++i) {
      outer.spawn([&] {
        TaskGroup inner(&pool, 2);
        for (int j = 0; j < 6; ++j) inner.spawn([&] { ++runs; });
        inner.wait();
      });
    }
    outer.wait();
  });
  ASSERT_TRUE(ended) << "a bounded group deadlocked on a busy pool";
  EXPECT_EQ(runs.load(), 36);
}

}  // namespace
