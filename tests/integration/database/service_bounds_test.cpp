// The database bounds in the real service: read from DB_* at start, refused with a clear line
// when malformed, and reached by a request as a field error while other requests go on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "integration/harness/live_service.h"
#include "integration/harness/service_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLogin =
    "mutation { loginAttendance(email: \"andi@example.com\", id_google_sign_in: \"google-andi-0001\") { staff_id } }";
constexpr const char* kDistance =
    "{ queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: \"C1\", CurrentLatitude: \"-6.175392\", "
    "CurrentLongitude: \"106.827153\") { status } }";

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
  ASSERT_TRUE(holder.exec("START TRANSACTION").err.ok());
  std::string id;
  ASSERT_TRUE(holder.queryRow("SELECT M_StaffID FROM m_staff WHERE M_StaffID = 'S1' FOR UPDATE").scan(&id).ok());
  auto login = std::async(std::launch::async, [&] { return live->post(harness::requestBody(kLogin)).body; });
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (std::int64_t waiting = 0; waiting == 0;) {
    ASSERT_LT(Clock::now(), deadline);
    ASSERT_TRUE(live->pool()
                    .queryRow("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ? AND "
                              "INFO LIKE 'UPDATE m_staff SET M_StaffToken%'",
                              {live->database().name()})
                    .scan(&waiting)
                    .ok());
  }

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
