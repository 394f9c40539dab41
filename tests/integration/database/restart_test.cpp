// The pool across a restart of its server: a private server of this test's own, stopped by
// its pid and started again on the same port.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/database/pool.h"
#include "tests/support/test_db.h"

namespace {

constexpr const char* kCompany =
    "SELECT M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance FROM m_company WHERE "
    "M_CompanyIsActive = 'Y' AND M_CompanyID = ?";
constexpr const char* kLoginUpdate =
    "UPDATE m_staff SET M_StaffToken = ?, M_StaffIsLogin = 'Y' WHERE M_StaffIsActive = 'Y' AND "
    "M_StaffEmail = ? AND M_StaffIDGoogleSignIn = ?";

errors::Error companyQuery(database::Pool& pool) {
  std::string lat, lon;
  std::int64_t max = 0;
  return pool.queryRow(kCompany, {"C1"}).scan(&lat, &lon, &max);
}

errors::Error loginUpdate(database::Pool& pool) {
  return pool.exec(kLoginUpdate, {"tok", "andi@example.com", "google-andi-0001"}).err;
}

// Leaves `count` connections idle in the pool, each with both statements prepared.
void warmUp(database::Pool& pool, int count) {
  std::vector<std::thread> threads;
  std::vector<errors::Error> results(count);
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      results[i] = companyQuery(pool);
      if (!results[i]) results[i] = loginUpdate(pool);
    });
  }
  for (auto& t : threads) t.join();
  for (auto& r : results) ASSERT_TRUE(r.ok()) << r.message();
}

TEST(IntegrationDatabaseRestart, StatementsFailOneByOneWhileTheServerIsDownAndThePoolRecovers) {
  if (!testing_support::testDbServer()) GTEST_SKIP() << testing_support::kNoTestDbReason;
  auto started = testing_support::PrivateDbServer::start();
  ASSERT_TRUE(started.err.ok()) << started.err.message();
  auto& server = *started.value;
  auto created = testing_support::TestDatabase::create(server.server());
  ASSERT_TRUE(created.err.ok()) << created.err.message();
  auto& db = *created.value;
  database::Pool pool(db.settings(), 8);
  warmUp(pool, 4);
  ASSERT_GE(pool.stats().idle, 1u);

  // Down: every statement fails on its own with the client's connection error; the dead
  // idle connections are dropped.
  ASSERT_TRUE(server.stop().ok());
  const std::regex refused(R"(Can't connect to server on '127\.0\.0\.1' \(\d+\))");
  for (int i = 0; i < 3; ++i) {
    errors::Error a = companyQuery(pool);
    errors::Error b = loginUpdate(pool);
    EXPECT_TRUE(std::regex_match(a.message(), refused)) << a.message();
    EXPECT_TRUE(std::regex_match(b.message(), refused)) << b.message();
    EXPECT_EQ(pool.ping().message(), a.message());
  }
  EXPECT_EQ(pool.stats().open, 0u);

  // Back: the same pool serves again.
  ASSERT_TRUE(server.restart().ok());
  EXPECT_TRUE(companyQuery(pool).ok());
  EXPECT_TRUE(loginUpdate(pool).ok());

  // A restart while connections sit idle goes unnoticed by the statements after it.
  warmUp(pool, 4);
  auto before = pool.stats();
  ASSERT_GE(before.idle, 1u);
  ASSERT_TRUE(server.restart().ok());
  for (int i = 0; i < 6; ++i) {
    errors::Error a = companyQuery(pool);
    errors::Error b = loginUpdate(pool);
    EXPECT_TRUE(a.ok()) << a.message();
    EXPECT_TRUE(b.ok()) << b.message();
  }
  EXPECT_GT(pool.stats().connects, before.connects);
}

}  // namespace
