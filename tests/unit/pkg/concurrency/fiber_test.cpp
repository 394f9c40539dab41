#include "pkg/concurrency/fiber.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fiber_pipe.h"
#include "pkg/concurrency/fd_watch.h"
#include "pkg/concurrency/task_group.h"

namespace {

namespace asio = boost::asio;

using Pipe = concurrency_test::FiberPipe;

// Runs `body` as a coroutine on a one-thread io_context until everything on it is done.
template <class Body>
void runOnOneThread(Body body) {
  asio::io_context io(1);
  asio::co_spawn(io, std::move(body), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

TEST(Fiber, GivesTheResultAndRethrowsTheException) {
  runOnOneThread([]() -> asio::awaitable<void> {
    EXPECT_FALSE(concurrency::inFiber());
    int seen = co_await concurrency::runInFiber([] {
      EXPECT_TRUE(concurrency::inFiber());
      return 42;
    });
    EXPECT_EQ(seen, 42);
    EXPECT_FALSE(concurrency::inFiber());
    try {
      co_await concurrency::runInFiber([] { throw std::runtime_error("from the fiber"); });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "from the fiber");
    }
  });
}

// Two fibers on one thread, each waiting on its own pipe: the one whose pipe is filled
// first ends first, so a waiting fiber never held the thread.
TEST(Fiber, AWaitGivesTheThreadToOtherFibers) {
  Pipe first, second;
  std::vector<std::string> order;
  asio::io_context io(1);
  auto waiter = [&](const Pipe& pipe, std::string name) -> asio::awaitable<void> {
    char c = co_await concurrency::runInFiber([&] { return pipe.take(); });
    order.push_back(name + c);
  };
  asio::co_spawn(io, waiter(first, "first:"), asio::detached);
  asio::co_spawn(io, waiter(second, "second:"), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await concurrency::runInFiber([&] {
          second.put('b');
          // Gives way to the second waiter, which can finish now.
          Pipe nudge;
          nudge.put('x');
          nudge.take();
        });
        order.push_back("nudged");
        first.put('a');
      },
      asio::detached);
  io.run();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order.back(), "first:a");
  EXPECT_NE(std::find(order.begin(), order.end(), "second:b"), order.end());
}

// A group made in a fiber without a pool: its tasks wait side by side on one thread.
TEST(Fiber, AGroupWithoutAPoolRunsItsTasksAsFibers) {
  Pipe pipes[3];
  std::vector<int> ended;
  runOnOneThread([&]() -> asio::awaitable<void> {
    co_await concurrency::runInFiber([&] {
      concurrency::TaskGroup group(nullptr);
      for (int i = 0; i < 3; ++i) {
        group.spawn([&, i] {
          pipes[i].take();
          ended.push_back(i);
        });
      }
      // Filled in reverse order from a task of its own: the tasks end in that order.
      group.spawn([&] {
        for (int i = 2; i >= 0; --i) pipes[i].put('x');
      });
      group.wait();
      EXPECT_EQ(group.spawned(), 4u);
    });
  });
  // Task 0 may be run by the waiter itself, before the others start; the rest end as filled.
  ASSERT_EQ(ended.size(), 3u);
  EXPECT_EQ(ended, (std::vector<int>{2, 1, 0}));
}

TEST(Fiber, AGroupInAFiberRethrowsTheFirstExceptionAfterAllTasks) {
  std::atomic<int> finished{0};
  runOnOneThread([&]() -> asio::awaitable<void> {
    co_await concurrency::runInFiber([&] {
      Pipe pipe;
      concurrency::TaskGroup group(nullptr);
      group.spawn([&] { throw std::runtime_error("task failed"); });
      group.spawn([&] {
        pipe.take();
        ++finished;
      });
      group.spawn([&] {
        pipe.put('x');
        ++finished;
      });
      EXPECT_THROW(group.wait(), std::runtime_error);
      EXPECT_EQ(finished.load(), 2);
    });
  });
}

TEST(Fiber, OutsideAFiberAWaitBlocksInPoll) {
  Pipe pipe;
  std::thread writer([&] { pipe.put('z'); });
  EXPECT_EQ(pipe.take(), 'z');
  writer.join();
}

TEST(Fiber, ManyFibersReuseTheirStacks) {
  runOnOneThread([]() -> asio::awaitable<void> {
    long sum = 0;
    for (int i = 0; i < 1000; ++i) sum += co_await concurrency::runInFiber([i] { return i; });
    EXPECT_EQ(sum, 999L * 1000 / 2);
  });
}

}  // namespace
