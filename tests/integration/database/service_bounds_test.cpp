// The database bounds in the real service: read from DB_* at start, refused with a clear line
// when malformed, and reached by a request as a field error while other requests go on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "integration/harness/live_service.h"
#include "integration/harness/raw_socket.h"
#include "integration/harness/service_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLogin =
    "mutation { loginAttendance(email: \"andi@example.com\", id_google_sign_in: \"google-andi-0001\") { staff_id } }";
constexpr const char* kDistance =
    "{ queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: \"C1\", CurrentLatitude: \"-6.175392\", "
    "CurrentLongitude: \"106.827153\") { status } }";

// Holds staff S1's row in a transaction of `holder` and starts the service's login of S1,
// returning once that login's update waits for the row on the service's only connection.
void holdTheRowOfALogin(harness::LiveService& live, database::Pool& holder, std::future<std::string>& login) {
  ASSERT_TRUE(holder.exec("START TRANSACTION").err.ok());
  std::string id;
  ASSERT_TRUE(holder.queryRow("SELECT M_StaffID FROM m_staff WHERE M_StaffID = 'S1' FOR UPDATE").scan(&id).ok());
  login = std::async(std::launch::async, [&live] { return live.post(harness::requestBody(kLogin)).body; });
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (std::int64_t waiting = 0; waiting == 0;) {
    ASSERT_LT(Clock::now(), deadline);
    ASSERT_TRUE(live.pool()
                    .queryRow("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ? AND "
                              "INFO LIKE 'UPDATE m_staff SET M_StaffToken%'",
                              {live.database().name()})
                    .scan(&waiting)
                    .ok());
  }
}

TEST(IntegrationDatabaseService, ARequestThatFindsEveryConnectionBusyGetsTheWaitsErrorAsAFieldError) {
  std::string whyNot;
  auto live = harness::LiveService::start(whyNot, {{"DB_MAX_CONNECTIONS", "1"}, {"DB_WAIT_TIMEOUT", "300ms"}});
  if (!live) GTEST_SKIP() << whyNot;
  ASSERT_NE(live->post(harness::requestBody(kDistance)).body.find("\"status\":\"OK\""), std::string::npos);

  // A transaction of the test holds the login's row: the login's update waits for it on the
  // service's only connection.
  database::Limits one;
  one.maxOpen = 1;
  database::Pool holder(live->database().settings(), one);
  std::future<std::string> login;
  ASSERT_NO_FATAL_FAILURE(holdTheRowOfALogin(*live, holder, login));

  auto start = Clock::now();
  harness::HttpResponse distance = live->post(harness::requestBody(kDistance));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(distance.status, 200);
  EXPECT_NE(distance.body.find("\"message\":\"sql: no free database connection within 300ms\""), std::string::npos)
      << distance.body;
  EXPECT_NE(distance.body.find("\"path\":[\"queryCheckDistance\"]"), std::string::npos) << distance.body;

  // Once the row is free the login goes through; so do later requests.
  ASSERT_TRUE(holder.exec("COMMIT").err.ok());
  EXPECT_NE(login.get().find("\"staff_id\":\"S1\""), std::string::npos);
  EXPECT_NE(live->post(harness::requestBody(kDistance)).body.find("\"status\":\"OK\""), std::string::npos);
}

std::string postText(int port, const std::string& body) {
  return "POST /query HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// The only connection is held by a login waiting for a row lock; a second login waits for
// the connection, and its client goes. It leaves the queue then, long before the wait's bound
// (the service closes its connection), and never runs: the request after it gets the
// connection next, and the gone client's login writes no token.
TEST(IntegrationDatabaseService, AWaiterWhoseClientHasGoneLeavesTheQueueAndTheNextRequestIsServedFirst) {
  std::string whyNot;
  auto live = harness::LiveService::start(whyNot, {{"DB_MAX_CONNECTIONS", "1"}, {"DB_WAIT_TIMEOUT", "60s"}});
  if (!live) GTEST_SKIP() << whyNot;
  ASSERT_NE(live->post(harness::requestBody(kDistance)).body.find("\"status\":\"OK\""), std::string::npos);

  database::Limits one;
  one.maxOpen = 1;
  database::Pool holder(live->database().settings(), one);
  std::future<std::string> login;
  ASSERT_NO_FATAL_FAILURE(holdTheRowOfALogin(*live, holder, login));

  // The gone client's login (S2) reaches the queue for the connection: its update is logged
  // just before it asks for one.
  const std::string kSecondLogin =
      "mutation { loginAttendance(email: \"dewi@example.com\", id_google_sign_in: \"google-dewi-0002\") { staff_id } }";
  harness::RawSocket gone(live->port());
  ASSERT_TRUE(gone.connected());
  ASSERT_TRUE(gone.send(postText(live->port(), harness::requestBody(kSecondLogin))));
  ASSERT_TRUE(harness::eventually([&] {
    const std::string log = live->log();
    std::size_t count = 0;
    for (std::size_t at = log.find("UPDATE m_staff SET M_StaffToken"); at != std::string::npos;
         at = log.find("UPDATE m_staff SET M_StaffToken", at + 1)) {
      ++count;
    }
    return count >= 2;
  }));
  const auto left = Clock::now();
  gone.shutdownSend();
  EXPECT_TRUE(gone.readUntilClosed(std::chrono::seconds(10)).has_value())
      << "the service still holds the gone client's request";
  EXPECT_LT(Clock::now() - left, std::chrono::seconds(5));

  // The next request waits for the held connection and gets it as soon as the login is done.
  auto distance = std::async(std::launch::async, [&] { return live->post(harness::requestBody(kDistance)).body; });
  ASSERT_TRUE(holder.exec("COMMIT").err.ok());
  EXPECT_NE(login.get().find("\"staff_id\":\"S1\""), std::string::npos);
  ASSERT_EQ(distance.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(distance.get().find("\"status\":\"OK\""), std::string::npos);
  std::optional<std::string> token;
  ASSERT_TRUE(live->pool().queryRow("SELECT M_StaffToken FROM m_staff WHERE M_StaffID = 'S2'").scan(&token).ok());
  EXPECT_FALSE(token.has_value()) << "the gone client's login ran: " << *token;
  // Nothing of it reads as a failure in the log.
  EXPECT_EQ(live->log().find("stopped waiting"), std::string::npos) << live->log();
  EXPECT_EQ(live->log().find("Error"), std::string::npos) << live->log();
}

TEST(IntegrationDatabaseService, RefusesAMalformedBoundBeforeTouchingTheDatabase) {
  harness::TempDir dir;
  dir.write("config.yaml", "DBport: \"1\"\n");
  struct Case {
    const char* name;
    const char* value;
    const char* line;
  };
  for (const Case& c : {Case{"DB_MAX_CONNECTIONS", "many", "DB_MAX_CONNECTIONS: want a whole number from 1 to 10000, got \"many\"\n"},
                        Case{"DB_WAIT_TIMEOUT", "soon", "DB_WAIT_TIMEOUT: want a duration from 1ms to 24h such as 60, 0.5, 500ms, 10s or 2m, got \"soon\"\n"},
                        Case{"DB_SYNC_WAIT", "yes", "DB_SYNC_WAIT: want a whole number from 0 to 15, got \"yes\"\n"}}) {
    SCOPED_TRACE(c.name);
    harness::ServiceProcess service({dir.path(), {{"PORT", std::to_string(harness::freePort())}, {c.name, c.value}}});
    EXPECT_EQ(service.waitForExit(), 1);
    EXPECT_NE(service.log().find(c.line), std::string::npos) << service.log();
  }
}

}  // namespace
