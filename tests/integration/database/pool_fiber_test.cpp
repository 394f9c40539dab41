// The pool inside fibers: the same answers as on ordinary threads, and a statement that
// waits on the server leaves the thread to other fibers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "pkg/concurrency/fiber.h"
#include "tests/support/database_fixture.h"

namespace {

namespace asio = boost::asio;

class IntegrationDatabasePoolInFibers : public testing_support::DatabaseFixture {
 protected:
  // Runs `fn` in a fiber on a one-thread io_context and gives its result.
  template <class F>
  static auto inFiber(F fn) {
    asio::io_context io(1);
    std::optional<std::invoke_result_t<F>> result;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { result.emplace(co_await concurrency::runInFiber(fn)); },
                   asio::detached);
    io.run();
    return std::move(*result);
  }

  // What a statement gives: the first column as text, or the error text.
  static std::string outcome(database::Pool& pool, const std::string& query) {
    database::Row row = pool.queryRow(query);
    std::string value;
    if (errors::Error err = row.scan(&value)) return "error: " + err.message();
    return value;
  }
};

TEST_F(IntegrationDatabasePoolInFibers, StatementsGiveWhatTheyGiveOnOrdinaryThreads) {
  const std::vector<std::string> queries = {
      "SELECT M_StaffName FROM m_staff WHERE M_StaffID = 'S1'",
      "SELECT M_StaffName FROM m_staff WHERE M_StaffID = 'none'",  // no row
      "SELEKT 1",                                                  // syntax error
      "SELECT REPEAT('x', 100000)",                                // longer than the inline buffers
      "SELECT 'caf\xC3\xA9'",
      "SELECT NULL",
      "DO 1",  // no result
  };
  for (const std::string& q : queries) {
    SCOPED_TRACE(q);
    std::string plain = outcome(pool(), q);
    std::string fibered = inFiber([&] { return outcome(pool(), q); });
    EXPECT_EQ(fibered, plain);
  }
  // Connections opened in fibers are the pool's as any other: they are reused.
  EXPECT_EQ(pool().stats().connects, 1u);
}

TEST_F(IntegrationDatabasePoolInFibers, OpeningAConnectionInAFiberFailsWithTheClientsText) {
  database::Settings wrong = db().settings();
  wrong.password = "not the password";
  database::Pool refused(wrong);
  std::string plain = outcome(refused, "SELECT 1");
  EXPECT_EQ(plain.rfind("error: Access denied for user", 0), 0u) << plain;
  EXPECT_EQ(inFiber([&] { return outcome(refused, "SELECT 1"); }), plain);
}

TEST_F(IntegrationDatabasePoolInFibers, AWaitingStatementLeavesTheThreadToOtherFibers) {
  // Started first, the slow statement ends last: the quick one ran on the same thread
  // while the slow one waited for the server.
  asio::io_context io(1);
  std::vector<std::string> ended;
  auto run = [&](std::string name, std::string query) -> asio::awaitable<void> {
    std::string value = co_await concurrency::runInFiber([&] { return outcome(pool(), query); });
    ended.push_back(name + "=" + value);
  };
  asio::co_spawn(io, run("slow", "SELECT SLEEP(1)"), asio::detached);
  asio::co_spawn(io, run("quick", "SELECT 7"), asio::detached);
  io.run();
  EXPECT_EQ(ended, (std::vector<std::string>{"quick=7", "slow=0"}));
  EXPECT_EQ(pool().stats().connects, 2u);
}

// Two loops on two threads and an ordinary thread share a pool of a few connections, so
// connections keep moving between loops and to blocking use. Every statement still gets
// its own answer, and nothing waits for a socket event that went to another loop.
TEST_F(IntegrationDatabasePoolInFibers, ConnectionsMovingBetweenLoopsAndThreadsKeepAnswering) {
  constexpr int kFibersPerLoop = 8;
  constexpr int kStatements = 40;
  auto query = [](int worker, int i) { return "SELECT " + std::to_string(worker * 1000 + i); };
  std::vector<std::string> wrong;
  std::mutex wrongMutex;
  auto check = [&](int worker, int i) {
    std::string got = outcome(pool(), query(worker, i));
    if (got != std::to_string(worker * 1000 + i)) {
      std::lock_guard lock(wrongMutex);
      wrong.push_back(query(worker, i) + " gave " + got);
    }
  };
  auto loop = [&](int first) {
    asio::io_context io(1);
    for (int f = 0; f < kFibersPerLoop; ++f) {
      asio::co_spawn(io, [&, worker = first + f]() -> asio::awaitable<void> {
        co_await concurrency::runInFiber([&] {
          for (int i = 0; i < kStatements; ++i) check(worker, i);
        });
      }, asio::detached);
    }
    io.run();
  };
  std::thread a(loop, 0);
  std::thread b(loop, kFibersPerLoop);
  std::thread plain([&] {
    for (int i = 0; i < kStatements * 4; ++i) check(99, i);
  });
  a.join();
  b.join();
  plain.join();
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  // The loops are gone; their connections are still the pool's and still answer.
  EXPECT_EQ(outcome(pool(), "SELECT 'after'"), "after");
  EXPECT_EQ(inFiber([&] { return outcome(pool(), "SELECT 'in a new loop'"); }), "in a new loop");
  EXPECT_LE(pool().stats().connects, 2u * kFibersPerLoop + 1);
}

}  // namespace
