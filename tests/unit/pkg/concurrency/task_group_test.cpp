/*
 * Checks that concurrency::TaskGroup runs its spawned tasks on a WorkerPool, or in the waiter when
 * it has none, and that waiting neither loses tasks nor deadlocks. Tasks record what happened in
 * atomics, latches or thread ids, and the test reads these after wait(), join() or the group's
 * destructor has seen the tasks end. Groups are declared after the pool and most of the data their
 * tasks touch, so they are destroyed first. The last test covers InlineFunction and Task, the
 * callable wrappers, for calls, moves and release of captures.
 */
#include "pkg/concurrency/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "support/latch.h"
#include "pkg/concurrency/worker_pool.h"

namespace {

using concurrency::InlineFunction;
using concurrency::Task;
using concurrency::TaskGroup;
using concurrency::WorkerPool;
using testing_support::kDeadline;
using testing_support::Latch;

// Runs `fn` on the pool and waits for it with a deadline; false when it did not finish (the
// pool is then stuck and is left behind by the caller).
template <class F>
bool runOnPool(WorkerPool& pool, F fn) {
  // Shared with the posted function, because after a timeout this call returns while that function
  // may still be running and needs the promise.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  boost::asio::post(pool.executor(), [fn, done]() mutable {
    fn();
    done->set_value();
  });
  return finished.wait_for(kDeadline) == std::future_status::ready;
}

TEST(TaskGroup, RunsEveryTaskExactlyOnce) {
  for (std::size_t threads : {1u, 4u}) {
    WorkerPool pool(threads);
    std::vector<std::atomic<int>> runs(200);
    TaskGroup group(&pool);
    for (auto& r : runs) group.spawn([&r] { r.fetch_add(1); });
    group.wait();
    EXPECT_EQ(group.spawned(), runs.size());
    // Counters instead of flags, so a task run twice shows up as 2.
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i << ", " << threads << " threads";
  }
}

TEST(TaskGroup, WithoutPoolEverythingRunsInTheWaiter) {
  TaskGroup group(nullptr);
  std::vector<std::thread::id> ran;
  // The vector has no lock: without a pool, the pushes happen one after another on the thread that
  // calls wait().
  for (int i = 0; i < 3; ++i) group.spawn([&ran] { ran.push_back(std::this_thread::get_id()); });
  EXPECT_TRUE(ran.empty()) << "nothing runs before wait()";
  group.wait();
  EXPECT_EQ(ran, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

TEST(TaskGroup, BlockingTasksEachGetAThreadOnAPoolWithRoom) {
  // Every task blocks until all of them run at once: each must have a thread of its own
  // (the waiter's included), however the jobs are posted.
  WorkerPool pool(8);
  // The largest count is 9: eight pool threads plus the waiter, which has to take a task itself
  // for the last one to arrive.
  for (int count : {2, 3, 6, 9}) {
    Latch all(count);
    std::atomic<int> met{0};
    TaskGroup group(&pool);
    for (int i = 0; i < count; ++i) group.spawn([&] { met += all.arriveAndWait() ? 1 : 0; });
    group.wait();
    EXPECT_EQ(met.load(), count) << count << " tasks were never running at the same time";
  }
}

TEST(TaskGroup, WaiterRunsQueuedTasksWhenThePoolIsBusy) {
  // The pool's one thread is the waiter itself; nested groups wait as well.
  auto* pool = new WorkerPool(1);
  std::atomic<int> leaves{0};
  std::set<std::thread::id> threads;
  std::mutex mu;
  // The outer wait() occupies the pool's one thread, so a waiter that merely slept would leave the
  // inner tasks with nowhere to run.
  const bool finished = runOnPool(*pool, [&] {
    TaskGroup outer(pool);
    for (int i = 0; i < 3; ++i) {
      outer.spawn([&] {
        TaskGroup inner(pool);
        for (int j = 0; j < 3; ++j) {
          inner.spawn([&] {
            std::lock_guard lock(mu);
            threads.insert(std::this_thread::get_id());
            ++leaves;
          });
        }
        inner.wait();
      });
    }
    outer.wait();
  });
  if (!finished) {
    ADD_FAILURE() << "deadlock: the waiter did not run its queued tasks";
    return;  // the pool stays behind: its only thread is stuck
  }
  EXPECT_EQ(leaves.load(), 9);
  // Three outer tasks with three inner ones give 9 leaves, and a single id shows they shared the
  // pool's thread.
  EXPECT_EQ(threads.size(), 1u);
  delete pool;
}

TEST(TaskGroup, WaitRethrowsTheFirstExceptionAfterAllTasksEnded) {
  WorkerPool pool(2);
  std::atomic<int> finished{0};
  TaskGroup group(&pool);
  group.spawn([] { throw std::runtime_error("first"); });
  for (int i = 0; i < 5; ++i) group.spawn([&] { ++finished; });
  try {
    group.wait();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  // The failing task was spawned first, yet the other five have run by the time wait() throws.
  EXPECT_EQ(finished.load(), 5);
  EXPECT_NO_THROW(group.wait()) << "an exception is handed out once";
}

TEST(TaskGroup, JoinHandsTheExceptionBack) {
  TaskGroup group(nullptr);
  group.spawn([] { throw std::logic_error("kept"); });
  group.spawn([] {});
  // Returns the exception as a pointer instead of throwing it; the second join() below gives null,
  // as the first one took it.
  std::exception_ptr e = group.join();
  ASSERT_TRUE(e);
  EXPECT_THROW(std::rethrow_exception(e), std::logic_error);
  EXPECT_FALSE(group.join());
}

TEST(TaskGroup, DestructorWaitsForRunningTasks) {
  WorkerPool pool(2);
  std::atomic<bool> done{false};
  // Two arrivals: the task and the test thread. The group's scope therefore cannot close before
  // the task has begun.
  Latch started(2);
  {
    TaskGroup group(&pool);
    group.spawn([&] {
      started.arriveAndWait();
      std::this_thread::yield();
      done = true;
    });
    started.arriveAndWait();  // the task is running on a pool thread now
  }
  EXPECT_TRUE(done.load());
}

TEST(TaskGroup, GroupCanBeUsedAgainAfterWait) {
  WorkerPool pool(2);
  TaskGroup group(&pool);
  std::atomic<int> n{0};
  group.spawn([&] { ++n; });
  group.wait();
  group.spawn([&] { n += 10; });
  group.spawn([&] { n += 100; });
  group.wait();
  EXPECT_EQ(n.load(), 111);
  // The count covers the group's whole life, 1 + 2 tasks, and is not reset by wait().
  EXPECT_EQ(group.spawned(), 3u);
}

TEST(InlineFunction, KeepsSmallAndLargeCapturesAndMovesThem) {
  int a = 1, b = 2;
  InlineFunction<int(int)> small = [&a, &b](int x) { return a + b + x; };
  std::vector<int> big(100, 1);
  std::array<char, 200> pad{};
  // The 200-byte array and the copied vector make this capture far larger than the two references
  // above. A call gives 100 + 0 + x, so 101 for x = 1.
  InlineFunction<int(int)> large = [big, pad](int x) { return static_cast<int>(big.size()) + pad[0] + x; };
  InlineFunction<int(int)> moved = std::move(small);
  // A moved-from function tests as empty, while the new owner still reaches a and b: 1 + 2 + 3 =
  // 6.
  EXPECT_FALSE(small);
  EXPECT_EQ(moved(3), 6);
  InlineFunction<int(int)> movedLarge;
  movedLarge = std::move(large);
  EXPECT_EQ(movedLarge(1), 101);
  auto counter = std::make_shared<int>(0);
  {
    Task t = [counter] { ++*counter; };
    t();
    // One count is the local pointer, the other the capture inside t; calling t does not use the
    // capture up.
    EXPECT_EQ(counter.use_count(), 2);
  }
  EXPECT_EQ(counter.use_count(), 1) << "the capture is destroyed with the function";
}

}  // namespace
