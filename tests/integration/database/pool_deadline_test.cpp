// Bounds on time: a server that accepts and never greets, and a statement that takes longer
// than its bound, end with this layer's message in about the bound, on threads and in fibers,
// and a fiber's loop keeps serving meanwhile.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "tests/support/database_fixture.h"
#include "tests/integration/database/loop_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A TCP listener on 127.0.0.1 that never accepts: the kernel completes the handshake of each
// connection and nothing is ever sent, like a server too busy to greet.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listener";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  unsigned port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

template <class F>
std::string timed(F call, Clock::duration* took) {
  auto start = Clock::now();
  std::string message = call();
  *took = Clock::now() - start;
  return message;
}

TEST(IntegrationDatabaseDeadline, AServerThatNeverGreetsFailsTheConnectInAboutItsBound) {
  SilentListener silent;
  database::Settings settings;
  settings.user = "app";
  settings.password = "apppw";
  settings.port = silent.port();
  database::Limits limits;
  limits.connectTimeout = milliseconds(300);
  database::Pool pool(settings, limits);
  const std::string expected = "sql: no connection to the database within 300ms";

  Clock::duration took{};
  EXPECT_EQ(timed([&] { return pool.exec("DO 1").err.message(); }, &took), expected);
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(3000));
  EXPECT_EQ(timed([&] { return pool.ping().message(); }, &took), expected);
  EXPECT_LT(took, milliseconds(3000));

  // In a fiber: the same, and other work of the loop runs while the handshake waits.
  LoopThread loop;
  std::atomic<bool> fiberDone{false};
  auto start = Clock::now();
  auto inFiber = loop.inFiber([&] {
    std::string message = pool.queryRow("SELECT 1").err().message();
    fiberDone = true;
    return message;
  });
  bool ranMeanwhile = false;
  loop.onLoop([&] { ranMeanwhile = !fiberDone; }).get();
  EXPECT_EQ(inFiber.get(), expected);
  took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(3000));
  EXPECT_TRUE(ranMeanwhile);

  // Nothing is left open, and a time-out is not tried again: it had its time.
  EXPECT_EQ(pool.stats().open, 0u);
  EXPECT_EQ(pool.stats().retries, 0u);
  EXPECT_EQ(pool.stats().connects, 0u);
}

class IntegrationDatabaseStatementDeadline : public testing_support::DatabaseFixture {};

TEST_F(IntegrationDatabaseStatementDeadline, AStatementBeyondItsBoundFailsAndItsConnectionIsDropped) {
  database::Limits limits;
  limits.statementTimeout = milliseconds(500);
  database::Pool pool(db().settings(), limits);
  const std::string expected = "sql: the database did not answer within 500ms";
  ASSERT_TRUE(pool.ping().ok());

  Clock::duration took{};
  EXPECT_EQ(timed([&] { return pool.queryRow("SELECT SLEEP(5)").err().message(); }, &took), expected);
  EXPECT_GE(took, milliseconds(500));
  EXPECT_LT(took, milliseconds(3000));
  EXPECT_EQ(pool.stats().open, 0u);

  LoopThread loop;
  auto inFiber = loop.inFiber([&] { return pool.exec("DO SLEEP(5)").err.message(); });
  EXPECT_EQ(inFiber.get(), expected);
  EXPECT_EQ(pool.stats().open, 0u);
  // Its outcome is unknown: it was not sent again.
  EXPECT_EQ(pool.stats().retries, 0u);

  // Statements within the bound still run, on new connections.
  std::int64_t value = 0;
  ASSERT_TRUE(pool.queryRow("SELECT 9").scan(&value).ok());
  EXPECT_EQ(value, 9);
  EXPECT_EQ(loop.inFiber([&] { return pool.exec("DO 1").err.message(); }).get(), "");
}

}  // namespace
