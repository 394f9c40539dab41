// The pool at its bound: callers queue in arrival order (fibers and threads alike), give up
// at the wait's bound or on their stop token with this layer's message, and never open more
// connections than the bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/database_fixture.h"
#include "tests/integration/database/loop_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits (polling) until `condition` holds; false after 30 s.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

database::Limits limitsOf(std::size_t maxOpen, milliseconds waitTimeout = std::chrono::seconds(30)) {
  database::Limits limits;
  limits.maxOpen = maxOpen;
  limits.waitTimeout = waitTimeout;
  return limits;
}

// Keeps every connection of a one-connection pool busy until release(): its statement waits
// for a lock that a connection of another pool holds.
class Occupier {
 public:
  Occupier(database::Pool& pool, const testing_support::TestDatabase& db)
      : gate_(db.settings(), limitsOf(1)), lock_("occupier_" + db.name()) {
    std::int64_t got = 0;
    errors::Error err = gate_.queryRow("SELECT GET_LOCK(?, 0)", {lock_}).scan(&got);
    EXPECT_TRUE(err.ok() && got == 1) << err.message();
    holder_ = std::thread([this, &pool] {
      std::int64_t locked = 0, released = 0;
      result_ = pool.queryRow("SELECT GET_LOCK(?, 60), RELEASE_LOCK(?)", {lock_, lock_}).scan(&locked, &released);
    });
    EXPECT_TRUE(eventually([&] { return pool.stats().open == 1 && pool.stats().idle == 0; }));
  }
  ~Occupier() { release(); }

  // Lets the occupying statement end; its connection goes to the next in line.
  errors::Error release() {
    if (holder_.joinable()) {
      std::int64_t done = 0;
      EXPECT_TRUE(gate_.queryRow("SELECT RELEASE_LOCK(?)", {lock_}).scan(&done).ok());
      holder_.join();
    }
    return result_;
  }

 private:
  database::Pool gate_;
  std::string lock_;
  std::thread holder_;
  errors::Error result_;
};

class IntegrationDatabasePoolBounds : public testing_support::DatabaseFixture {};

TEST_F(IntegrationDatabasePoolBounds, WaitersGetTheConnectionInArrivalOrderFibersAndThreadsAlike) {
  ASSERT_TRUE(pool().exec("CREATE TABLE arrival (id INT AUTO_INCREMENT PRIMARY KEY, who INT NOT NULL)").err.ok());
  database::Pool one(db().settings(), limitsOf(1));
  LoopThread loop;
  std::vector<std::future<std::string>> results;
  {
    Occupier occupier(one, db());
    constexpr int kWaiters = 8;
    for (int who = 1; who <= kWaiters; ++who) {
      auto insert = [&one, who] { return one.exec("INSERT INTO arrival (who) VALUES (?)", {who}).err.message(); };
      // Odd ones wait in fibers of one loop, even ones on threads of their own.
      results.push_back(who % 2 ? loop.inFiber(insert) : std::async(std::launch::async, insert));
      ASSERT_TRUE(eventually([&] { return one.stats().waiting == static_cast<std::size_t>(who); }));
    }
    EXPECT_EQ(one.stats().open, 1u);
    EXPECT_TRUE(occupier.release().ok());
  }
  for (auto& result : results) EXPECT_EQ(result.get(), "");
  std::string order;
  ASSERT_TRUE(pool().queryRow("SELECT GROUP_CONCAT(who ORDER BY id) FROM arrival").scan(&order).ok());
  EXPECT_EQ(order, "1,2,3,4,5,6,7,8");
  // One connection went from hand to hand.
  EXPECT_EQ(one.stats().connects, 1u);
  EXPECT_EQ(one.stats().waiting, 0u);
}

TEST_F(IntegrationDatabasePoolBounds, AWaiterGivesUpAtTheBoundWithThisLayersMessage) {
  constexpr milliseconds kWait(200);
  database::Pool one(db().settings(), limitsOf(1, kWait));
  LoopThread loop;
  Occupier occupier(one, db());
  const std::string expected = "sql: no free database connection within 200ms";

  auto start = Clock::now();
  EXPECT_EQ(one.exec("DO 1").err.message(), expected);
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, kWait);
  EXPECT_LT(waited, std::chrono::seconds(5));

  // In a fiber the loop goes on serving meanwhile: work posted after the fiber began waiting
  // runs before the fiber's wait ends.
  std::atomic<bool> fiberDone{false};
  std::atomic<bool> ranWhileWaiting{false};
  start = Clock::now();
  auto inFiber = loop.inFiber([&] {
    std::string message = one.queryRow("SELECT 1").err().message();
    fiberDone = true;
    return message;
  });
  ASSERT_TRUE(eventually([&] { return one.stats().waiting == 1; }));
  loop.onLoop([&] { ranWhileWaiting = !fiberDone; }).get();
  EXPECT_EQ(inFiber.get(), expected);
  waited = Clock::now() - start;
  EXPECT_GE(waited, kWait);
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_TRUE(ranWhileWaiting);

  auto stats = one.stats();
  EXPECT_EQ(stats.waitTimeouts, 2u);
  EXPECT_EQ(stats.waiting, 0u);
  EXPECT_EQ(stats.retries, 0u);
  // The connection is still the pool's and serves once it is free.
  EXPECT_TRUE(occupier.release().ok());
  std::int64_t value = 0;
  ASSERT_TRUE(one.queryRow("SELECT 5").scan(&value).ok());
  EXPECT_EQ(value, 5);
  EXPECT_EQ(one.stats().open, 1u);
}

TEST_F(IntegrationDatabasePoolBounds, AStopRequestEndsTheWaitAtOnce) {
  database::Pool one(db().settings(), limitsOf(1));  // a wait of 30 s
  LoopThread loop;
  Occupier occupier(one, db());
  database::StatementOptions options;

  std::stop_source threadStop;
  options.stop = threadStop.get_token();
  auto onThread = std::async(std::launch::async, [&, options] { return one.exec("DO 1", {}, options).err.message(); });
  std::stop_source fiberStop;
  options.stop = fiberStop.get_token();
  auto inFiber = loop.inFiber([&, options] { return one.queryRow("SELECT 1", {}, options).err().message(); });
  ASSERT_TRUE(eventually([&] { return one.stats().waiting == 2; }));

  auto start = Clock::now();
  threadStop.request_stop();
  EXPECT_EQ(onThread.get(), database::kErrStopped);
  fiberStop.request_stop();
  EXPECT_EQ(inFiber.get(), database::kErrStopped);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(one.stats().waiting, 0u);

  // A token stopped before the call does not queue at all.
  EXPECT_EQ(one.exec("DO 1", {}, options).err.message(), database::kErrStopped);
  EXPECT_EQ(one.stats().waiting, 0u);
  EXPECT_EQ(one.stats().waitTimeouts, 0u);
  // A stop that comes after the statement got its connection changes nothing.
  EXPECT_TRUE(occupier.release().ok());
  std::stop_source late;
  options.stop = late.get_token();
  EXPECT_TRUE(one.exec("DO 1", {}, options).err.ok());
}

TEST_F(IntegrationDatabasePoolBounds, ClosingThePoolEndsEveryWait) {
  database::Pool one(db().settings(), limitsOf(1));
  LoopThread loop;
  Occupier occupier(one, db());
  auto onThread = std::async(std::launch::async, [&] { return one.exec("DO 1").err.message(); });
  auto inFiber = loop.inFiber([&] { return one.exec("DO 1").err.message(); });
  ASSERT_TRUE(eventually([&] { return one.stats().waiting == 2; }));
  one.close();
  EXPECT_EQ(onThread.get(), "sql: database is closed");
  EXPECT_EQ(inFiber.get(), "sql: database is closed");
  EXPECT_TRUE(occupier.release().ok());
  EXPECT_EQ(one.stats().open, 0u);
}

TEST_F(IntegrationDatabasePoolBounds, ManyCallersShareNoMoreThanTheBoundOfServerConnections) {
  constexpr std::size_t kBound = 3;
  constexpr int kThreads = 12;
  constexpr int kFibers = 12;
  constexpr int kRounds = 10;
  database::Pool bounded(db().settings(), limitsOf(kBound));
  std::mutex mutex;
  std::set<std::int64_t> sessions;
  std::vector<std::string> failures;
  auto work = [&] {
    for (int i = 0; i < kRounds; ++i) {
      std::int64_t id = 0, slept = 0;
      errors::Error err = bounded.queryRow("SELECT CONNECTION_ID(), SLEEP(0.002)").scan(&id, &slept);
      std::lock_guard lock(mutex);
      if (err) failures.push_back(err.message());
      sessions.insert(id);
    }
    return 0;
  };
  LoopThread loop;
  std::vector<std::future<int>> done;
  for (int i = 0; i < kFibers; ++i) done.push_back(loop.inFiber(work));
  for (int i = 0; i < kThreads; ++i) done.push_back(std::async(std::launch::async, work));
  for (auto& d : done) d.get();
  EXPECT_TRUE(failures.empty()) << failures.front();
  // Each server session is one connection: never more than the bound existed.
  EXPECT_LE(sessions.size(), kBound);
  EXPECT_LE(bounded.stats().connects, kBound);
  EXPECT_EQ(bounded.stats().open, bounded.stats().idle);
}

}  // namespace
