#include "pkg/web/loop_run.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The scheduler state of one thread of this process: 'R' running, 'S' sleeping, ...
char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

class LoopRun : public testing::TestWithParam<std::chrono::microseconds> {};

TEST_P(LoopRun, RunsHandlersAndTimersAndReturnsOnceStopped) {
  asio::io_context loop;
  auto guard = asio::make_work_guard(loop);
  std::atomic<int> ran{0};
  asio::steady_timer timer(loop, 20ms);
  timer.async_wait([&](const boost::system::error_code&) {
    ++ran;
    loop.stop();
  });
  for (int i = 0; i < 10; ++i) asio::post(loop, [&] { ++ran; });
  auto done = std::async(std::launch::async, [&] { web::runLoop(loop, GetParam()); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the loop did not return once stopped";
  EXPECT_EQ(ran.load(), 11);
}

TEST_P(LoopRun, AHandlersExceptionLeavesTheLoopServing) {
  asio::io_context loop;
  auto guard = asio::make_work_guard(loop);
  bool after = false;
  asio::post(loop, [] { throw std::runtime_error("handler fault"); });
  asio::post(loop, [&] {
    after = true;
    loop.stop();
  });
  auto done = std::async(std::launch::async, [&] { web::runLoop(loop, GetParam()); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(after);
}

INSTANTIATE_TEST_SUITE_P(Spins, LoopRun, testing::Values(0us, 200us, 5000us));

TEST(LoopRunSpin, AnIdleLoopSleepsOnceItsSpinHasPassedAndWakesForNewWork) {
  asio::io_context loop;
  auto guard = asio::make_work_guard(loop);
  std::atomic<pid_t> tid{0};
  asio::post(loop, [&] { tid = static_cast<pid_t>(::syscall(SYS_gettid)); });
  std::thread runner([&] { web::runLoop(loop, 2ms); });
  while (tid.load() == 0) std::this_thread::yield();

  // With nothing to do the loop stops looking after its 2 ms and sleeps; a loop that spun on
  // would be seen running or runnable at every look.
  bool slept = false;
  for (int look = 0; look < 500 && !slept; ++look) {
    std::this_thread::sleep_for(10ms);
    slept = threadState(tid.load()) == 'S';
  }
  EXPECT_TRUE(slept) << "the idle loop never slept";

  std::promise<void> woke;
  asio::post(loop, [&] { woke.set_value(); });
  EXPECT_EQ(woke.get_future().wait_for(10s), std::future_status::ready) << "the sleeping loop missed new work";
  asio::post(loop, [&] { loop.stop(); });
  runner.join();
}

// Runs the calling thread on one core only: the first that this process may use.
void pinToOneCore() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int core = 0;
  while (!CPU_ISSET(core, &allowed)) ++core;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
}

TEST(LoopRunSpin, ALoopStopsLookingOnceAnotherThreadWantsItsCore) {
  asio::io_context loop;
  auto guard = asio::make_work_guard(loop);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> ending{false};
  // A spin far longer than the test: only giving way to the busy thread can end it.
  std::thread runner([&] {
    pinToOneCore();
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    web::runLoop(loop, std::chrono::seconds(60));
  });
  while (tid.load() == 0) std::this_thread::yield();
  std::thread busy([&] {
    pinToOneCore();
    while (!ending.load()) {
    }
  });
  asio::post(loop, [] {});  // work, after which the loop starts looking

  bool slept = false;
  for (int look = 0; look < 500 && !slept; ++look) {
    std::this_thread::sleep_for(10ms);
    slept = threadState(tid.load()) == 'S';
  }
  ending = true;
  busy.join();
  EXPECT_TRUE(slept) << "the loop went on spinning beside a thread that wanted its core";
  asio::post(loop, [&] { loop.stop(); });
  runner.join();
}

}  // namespace
