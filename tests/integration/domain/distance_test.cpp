// The distance check against a real database: the database measures and decides, the
// service formats; each failing query with its error and log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "internal/transabsensi/transabsensi.h"
#include "tests/integration/domain/domain_fixture.h"

namespace {

using domain_test::entries;
using domain_test::loggedSql;
using model::TransAbsensiCheckDistanceResponse;
using transabsensi::kCompanyQuery;
using transabsensi::kDistanceQuery;
using transabsensi::kRangeQuery;

// The position of company C1 in the sample data.
constexpr const char* kCompanyLatitude = "-6.175392";
// Coordinates travel as text, and the test of the arguments compares them as text, so the spelling
// must match the sample data digit for digit.
constexpr const char* kCompanyLongitude = "106.827153";

// Both numbers must be the same texts as in MaxDistance and CurrentDistance, since the message is
// compared literally.
std::string outOfRangeMessage(const std::string& max, const std::string& current) {
  return "Max Distance : " + max + " meter. Current Distance: " + current +
         ". Jauh dari area absensi, perlu foto selfie";
}

// Runs CheckDistance against the fixture's database, where tests swap the SQL function distance_v2
// to control what is measured. The service asks for the company, the distance and the range in
// that order, and stops at the first query that fails.
class DistanceTest : public domain_test::DomainTest {
 protected:
  // The staff id comes last here so that it can be left out, but first in CheckDistance. All four
  // are strings, so the compiler does not notice a wrong order.
  errors::Result<std::optional<TransAbsensiCheckDistanceResponse>> check(
      const std::string& company, const std::string& latitude, const std::string& longitude,
      const std::string& staffId = "S1") {
    return transabsensi::CheckDistance(staffId, company, latitude, longitude, attendanceEnvironment());
  }
  // Makes distance_v2 return a fixed value.
  void distanceIs(const std::string& expression) {
    // The expression goes into the function body unquoted, so "1e21" is a number to the database.
    // The four parameters are ignored but must be there, as the service's queries pass four
    // arguments.
    sql("CREATE OR REPLACE FUNCTION distance_v2(a VARCHAR(255), b VARCHAR(255), c VARCHAR(255), "
        "d VARCHAR(255)) RETURNS DOUBLE DETERMINISTIC RETURN " + expression);
  }
  static std::vector<std::string> successLog() {
    return entries({loggedSql(kCompanyQuery), loggedSql(kDistanceQuery), loggedSql(kRangeQuery)});
  }
};

TEST_F(DistanceTest, FixedDistances) {
  struct Case {
    std::string distance;  // SQL expression distance_v2 returns
    std::string maxDistance;
    bool inRange;
    std::string maxText, currentText;
  };
  // In range means strictly less than the maximum. Nothing is rounded: 99.99999999999999 stays
  // below 100 and keeps its digits. Large and small values are written out without an exponent, so
  // 1e21 has 22 digits. Negative values are compared like others, so -3 is within -2.
  const Case cases[] = {
      {"99.5", "100", true, "100", "99.5"},
      {"100", "100", false, "100", "100"},  // equal to the maximum is out of range
      {"99.99999999999999", "100", true, "100", "99.99999999999999"},
      {"150.25", "100", false, "100", "150.25"},
      {"42", "100", true, "100", "42"},
      {"0.1", "100", true, "100", "0.1"},
      {"0", "0", false, "0", "0"},
      {"1e21", "100", false, "100", "1000000000000000000000"},
      {"0.0000001", "1", true, "1", "0.0000001"},
      {"-3", "-2", true, "-2", "-3"},
      {"12", "2147483647", true, "2147483647", "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance + " against " + c.maxDistance);
    distanceIs(c.distance);
    sql("UPDATE m_company SET M_CompanyMaxDistance = " + c.maxDistance + " WHERE M_CompanyID = 'C1'");
    log.clear();
    // The position has no influence here, because the replaced function returns the case's value
    // for any arguments.
    auto got = check("C1", "-6.2", "106.8");
    ASSERT_TRUE(got.err.ok()) << got.err.message();
    ASSERT_TRUE(got.value.has_value());
    TransAbsensiCheckDistanceResponse want;
    want.Status = "OK";
    want.Message = c.inRange ? "Masih dalam jarak absensi" : outOfRangeMessage(c.maxText, c.currentText);
    // The texts "TRUE" and "FALSE" say whether the clock-in needs a selfie, so out of range gives
    // "TRUE".
    want.Selfie = c.inRange ? "FALSE" : "TRUE";
    want.MaxDistance = c.maxText;
    want.CurrentDistance = c.currentText;
    want.Unit = "m";
    EXPECT_EQ(*got.value, want);
    // The same three queries are logged in and out of range; the outcome changes the answer, not
    // the steps.
    EXPECT_EQ(log.lines(), successLog());
  }
}

TEST_F(DistanceTest, TheSampleFunctionMeasures) {
  // At the company's own position the distance is 0; about 1.1 km south it is out of range.
  auto here = check("C1", kCompanyLatitude, kCompanyLongitude);
  ASSERT_TRUE(here.err.ok()) << here.err.message();
  EXPECT_EQ(here.value->Selfie, "FALSE");
  EXPECT_EQ(here.value->CurrentDistance, "0");
  EXPECT_EQ(here.value->MaxDistance, "100");

  // 0.01 degrees of latitude are roughly 1.11 km, which is why the measured value is expected
  // between 1100 and 1120 metres.
  auto away = check("C1", "-6.185392", kCompanyLongitude);
  ASSERT_TRUE(away.err.ok()) << away.err.message();
  EXPECT_EQ(away.value->Selfie, "TRUE");
  const std::string current = *away.value->CurrentDistance;
  EXPECT_EQ(away.value->Message, outOfRangeMessage("100", current));
  // The text is the database's double, exactly, in plain notation.
  double measured = 0;
  // Asks the function directly, with the current position first and the company second, as the
  // service does. Swapped arguments could differ in the last digits and upset the exact comparison
  // below.
  ASSERT_TRUE(pool()
                  .queryRow("SELECT distance_v2('-6.185392', '106.827153', '-6.175392', '106.827153')")
                  .scan(&measured)
                  .ok());
  double back = 0;
  std::from_chars(current.data(), current.data() + current.size(), back);
  // Exact equality is intended: the text must carry enough digits to give back the identical
  // double when it is parsed.
  EXPECT_EQ(back, measured) << current;
  EXPECT_EQ(current.find('e'), std::string::npos);
  EXPECT_GT(measured, 1100);
  EXPECT_LT(measured, 1120);
}

TEST_F(DistanceTest, ArgumentsReachTheFunctionInOrderAndTheStaffIdIsUnused) {
  // The replacement records its arguments, joined by '|', and returns 7, which is below the sample
  // maximum of 100. The changed delimiter keeps the semicolons inside the body from ending the
  // CREATE statement early.
  sql("CREATE TABLE calls (n INT AUTO_INCREMENT PRIMARY KEY, args TEXT);\n"
      "DELIMITER //\n"
      "CREATE OR REPLACE FUNCTION distance_v2(a VARCHAR(255), b VARCHAR(255), c VARCHAR(255), "
      "d VARCHAR(255)) RETURNS DOUBLE MODIFIES SQL DATA "
      "BEGIN INSERT INTO calls (args) VALUES (CONCAT_WS('|', a, b, c, d)); RETURN 7; END //\n"
      "DELIMITER ;\n");
  for (const char* staffId : {"S1", "", "anything at all"}) {
    SCOPED_TRACE(staffId);
    auto got = check("C1", "-6.2", "106.8", staffId);
    ASSERT_TRUE(got.err.ok()) << got.err.message();
    EXPECT_EQ(got.value->Selfie, "FALSE");
    EXPECT_EQ(got.value->CurrentDistance, "7");
  }
  // Two evaluations per check, each with the current position first.
  EXPECT_EQ(value("SELECT COUNT(*) FROM calls"), "6");
  // All six calls had the same arguments, whatever the staff id, so the single row read below
  // without an ORDER BY stands for all of them.
  EXPECT_EQ(value("SELECT COUNT(DISTINCT args) FROM calls"), "1");
  EXPECT_EQ(value("SELECT args FROM calls LIMIT 1"),
            std::string("-6.2|106.8|") + kCompanyLatitude + "|" + kCompanyLongitude);
}

TEST_F(DistanceTest, Failures) {
  struct Case {
    const char* name;
    std::string setup;
    std::string company, latitude, longitude;
    // Empty where the text contains the database name, which is known only at run time; the loop
    // then builds it.
    std::string error;
    // Names the query that fails, which decides how many statements the log has to contain.
    enum { kCompany, kDistance, kRange } failing;
  };
  // The maximum is read as a whole number, so NULL and 100.50 fail while the company row is read,
  // before any distance is measured. Unusable coordinates make the function return NULL, which
  // fails at the second query. To reach the third, the last case lets distance_v2 insert a row and
  // return 5 on its first call, then raise an error once it finds that row.
  const Case cases[] = {
      {"unknown company", "", "C9", "-6.2", "106.8", std::string(database::kErrNoRows), Case::kCompany},
      {"inactive company", "", "C2", "-6.9", "107.6", std::string(database::kErrNoRows), Case::kCompany},
      {"company id with SQL", "", "C1' OR '1'='1", "-6.2", "106.8", std::string(database::kErrNoRows),
       Case::kCompany},
      {"NULL maximum distance", "UPDATE m_company SET M_CompanyMaxDistance = NULL WHERE M_CompanyID = 'C1'",
       "C1", "-6.2", "106.8", "sql: column 2 (M_CompanyMaxDistance): cannot convert NULL to int64",
       Case::kCompany},
      {"fractional maximum distance",
       "ALTER TABLE m_company MODIFY M_CompanyMaxDistance DECIMAL(10,2);"
       "UPDATE m_company SET M_CompanyMaxDistance = 100.5 WHERE M_CompanyID = 'C1'",
       "C1", "-6.2", "106.8",
       "sql: column 2 (M_CompanyMaxDistance): cannot convert \"100.50\" to int64", Case::kCompany},
      {"coordinates that are not numbers", "", "C1", "abc", "106.8",
       "sql: column 0 (distance_v2(?, ?, ?, ?)): cannot convert NULL to double", Case::kDistance},
      {"empty coordinates", "", "C1", "", "", 
       "sql: column 0 (distance_v2(?, ?, ?, ?)): cannot convert NULL to double", Case::kDistance},
      {"function missing", "DROP FUNCTION distance_v2", "C1", "-6.2", "106.8", "", Case::kDistance},
      {"range query refused",
       // distance_v2 answers once, then refuses.
       "CREATE TABLE calls (n INT);\n"
       "DELIMITER //\n"
       "CREATE OR REPLACE FUNCTION distance_v2(a VARCHAR(255), b VARCHAR(255), c VARCHAR(255), "
       "d VARCHAR(255)) RETURNS DOUBLE MODIFIES SQL DATA BEGIN "
       "IF (SELECT COUNT(*) FROM calls) > 0 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
       "'second call refused'; END IF; INSERT INTO calls VALUES (1); RETURN 5; END //\n"
       "DELIMITER ;\n",
       "C1", "-6.2", "106.8", "Error 1644 (45000): second call refused", Case::kRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases drop a function, alter a column and create tables, so each needs a fresh database.
    // These calls come on top of the ones gtest makes around the test, so SetUp and TearDown have
    // to bear being repeated.
    SetUp();
    if (!c.setup.empty()) sql(c.setup);
    log.clear();
    auto got = check(c.company, c.latitude, c.longitude);
    EXPECT_FALSE(got.value.has_value());
    std::string error = c.error;
    if (error.empty()) {  // the server's wording, naming the test database
      error = "Error 1305 (42000): FUNCTION " + db().name() + ".distance_v2 does not exist";
    }
    EXPECT_EQ(got.err.message(), error);
    std::vector<std::string> want;
    // The log ends with the failing query and its text, which shows that later queries were not
    // sent. The distance and range failures share the prefix "Error m_staff select: ", so the
    // query text is what tells them apart.
    switch (c.failing) {
      case Case::kCompany:
        want = entries({loggedSql(kCompanyQuery), "Error m_company select max distance: " + error,
                        "Executing query: " + std::string(kCompanyQuery) + "\n"});
        break;
      case Case::kDistance:
        want = entries({loggedSql(kCompanyQuery), loggedSql(kDistanceQuery),
                        "Error m_staff select: " + error,
                        "Executing query: " + std::string(kDistanceQuery) + "\n"});
        break;
      case Case::kRange:
        want = entries({loggedSql(kCompanyQuery), loggedSql(kDistanceQuery), loggedSql(kRangeQuery),
                        "Error m_staff select: " + error,
                        "Executing query: " + std::string(kRangeQuery) + "\n"});
        break;
    }
    EXPECT_EQ(log.lines(), want);
    TearDown();
  }
}

TEST_F(DistanceTest, ConnectionKilledDuringTheDistanceQuery) {
  // distance_v2 takes its time; meanwhile its connection is killed from another one.
  sql("DELIMITER //\n"
      "CREATE OR REPLACE FUNCTION distance_v2(a VARCHAR(255), b VARCHAR(255), c VARCHAR(255), "
      "d VARCHAR(255)) RETURNS DOUBLE NO SQL BEGIN DO SLEEP(20); RETURN 1; END //\n"
      "DELIMITER ;\n");
  // Set by the killer thread and read by the test after the join.
  std::atomic<bool> killed{false};
  std::thread killer([&] {
    // The thread needs a connection of its own, because the one to be killed is busy with the
    // sleeping function.
    database::Pool admin(db().settings());
    // Ends the polling even if the statement does not show up, so the join below cannot hang on
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      // MAX over no rows gives one row with NULL, so an empty id means the function is not running
      // yet and the loop tries again. The filter on the database name keeps statements of other
      // databases out.
      std::optional<std::int64_t> id;
      // The server shows the statement running inside the function.
      errors::Error err = admin.queryRow("SELECT MAX(ID) FROM information_schema.PROCESSLIST "
                                         "WHERE INFO = 'DO SLEEP(20)' AND DB = ?", {db().name()})
                              .scan(&id);
      // An error converts to true when there is one. ADD_FAILURE records it from this thread, and
      // the return leaves the lambda, not the test.
      if (err) {
        ADD_FAILURE() << err.message();
        return;
      }
      if (id) {
        killed = admin.exec("KILL CONNECTION ?", {*id}).err.ok();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the server's state
    }
  });
  auto got = check("C1", "-6.2", "106.8");
  // Joined before the first ASSERT, because a failed ASSERT leaves the test, and destroying a
  // thread that was not joined ends the whole process.
  killer.join();
  ASSERT_TRUE(killed);
  EXPECT_FALSE(got.value.has_value());
  EXPECT_EQ(got.err.message(), "Lost connection to server during query");  // the client's text
  // The lost connection is logged like any other failure of the distance query, and the query is
  // not sent a second time.
  EXPECT_EQ(log.lines(), entries({loggedSql(kCompanyQuery), loggedSql(kDistanceQuery),
                                  "Error m_staff select: " + got.err.message(),
                                  "Executing query: " + std::string(kDistanceQuery) + "\n"}));
  // The pool recovers: the next check gets a working connection.
  distanceIs("3");
  EXPECT_EQ(check("C1", "-6.2", "106.8").value->CurrentDistance, "3");
}

}  // namespace
