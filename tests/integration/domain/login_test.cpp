// Staff login against a real database: the stored token, the record read back, NULL
// columns, each failure with its error text and log lines, and the key-file check.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "internal/staff/staff.h"
#include "tests/integration/domain/domain_fixture.h"

namespace {

using domain_test::entries;
using domain_test::loggedSql;
using model::Staff;
using staff::kSelectStaffQuery;
using staff::kUpdateTokenQuery;

class LoginTest : public domain_test::DomainTest {
 protected:
  errors::Result<std::optional<Staff>> login(const std::string& email, const std::string& google) {
    return staff::LoginAttendance(email, google, staffEnvironment());
  }
  std::string storedToken(const std::string& staffId) {
    return value("SELECT M_StaffToken FROM m_staff WHERE M_StaffID = '" + staffId + "'");
  }
  std::string loginFlag(const std::string& staffId) {
    return value("SELECT M_StaffIsLogin FROM m_staff WHERE M_StaffID = '" + staffId + "'");
  }
  // The log of a login whose select fails with `error`.
  static std::vector<std::string> selectFailureLog(const std::string& error) {
    return entries({loggedSql(kUpdateTokenQuery), loggedSql(kSelectStaffQuery),
                    "Error m_staff select: " + error,
                    "Executing query: " + std::string(kSelectStaffQuery) + "\n"});
  }
};

TEST_F(LoginTest, ReturnsTheStoredRecordWithTheNewToken) {
  errors::Result<std::optional<Staff>> got = login("andi@example.com", "google-andi-0001");
  ASSERT_TRUE(got.err.ok()) << got.err.message();
  ASSERT_TRUE(got.value.has_value());
  const Staff& s = *got.value;
  EXPECT_EQ(s.StaffID, "S1");
  EXPECT_EQ(s.Nip, "AB12");
  EXPECT_EQ(s.Name, "Andi Wijaya");
  EXPECT_EQ(s.Email, "andi@example.com");
  EXPECT_EQ(s.PhoneNumber, "081234567890");
  EXPECT_EQ(s.CompanyID, "C1");
  EXPECT_EQ(s.CompanyName, "PT Sinar Absensi");
  EXPECT_EQ(s.IsActive, "Y");
  EXPECT_EQ(s.IsLogin, "Y");
  EXPECT_EQ(s.IDGoogleSignIn, "google-andi-0001");
  EXPECT_EQ(s.CreatedAt, "2024-01-02 08:00:00");
  EXPECT_EQ(s.LastUpdatedAt, "2024-01-15 09:30:00");
  EXPECT_EQ(s.Expired, std::nullopt);
  EXPECT_EQ(s.DisplayNameGoogleSignIn, std::nullopt);

  // Only the two statements are logged, without their arguments: no token in the log.
  EXPECT_EQ(log.lines(), entries({loggedSql(kUpdateTokenQuery), loggedSql(kSelectStaffQuery)}));

  // The token is the one stored, names this staff member and lives tokenExpiration minutes.
  ASSERT_TRUE(s.Token.has_value());
  EXPECT_EQ(*s.Token, storedToken("S1"));
  EXPECT_EQ(loginFlag("S1"), "Y");
  errors::Result<jwt::TokenIdentity> identity = jwt::ParseToken(*s.Token, tokenEnvironment());
  ASSERT_TRUE(identity.err.ok()) << identity.err.message();
  EXPECT_EQ(identity.value.email, "andi@example.com");
  EXPECT_EQ(identity.value.idGoogleSignIn, "google-andi-0001");
  now += std::chrono::seconds(3600);
  EXPECT_TRUE(jwt::ParseToken(*s.Token, tokenEnvironment()).err.ok());
  now += std::chrono::seconds(1);
  EXPECT_EQ(jwt::ParseToken(*s.Token, tokenEnvironment()).err.message(), "TOKEN_EXPIRED");
}

TEST_F(LoginTest, NullColumnsGiveAbsentFields) {
  sql("UPDATE m_staff SET M_StaffCreated = NULL WHERE M_StaffID = 'S2';"
      "UPDATE m_company SET M_CompanyName = NULL WHERE M_CompanyID = 'C1';");
  errors::Result<std::optional<Staff>> got = login("dewi@example.com", "google-dewi-0002");
  ASSERT_TRUE(got.err.ok()) << got.err.message();
  ASSERT_TRUE(got.value.has_value());
  EXPECT_EQ(got.value->StaffID, "S2");
  EXPECT_EQ(got.value->PhoneNumber, std::nullopt);
  EXPECT_EQ(got.value->CompanyName, std::nullopt);
  EXPECT_EQ(got.value->CreatedAt, std::nullopt);
  EXPECT_EQ(got.value->LastUpdatedAt, std::nullopt);
  EXPECT_EQ(got.value->IsLogin, "Y");  // NULL before, set by the login
  EXPECT_EQ(got.value->Token, storedToken("S2"));
}

TEST_F(LoginTest, SelectFailures) {
  struct Case {
    const char* name;
    std::string setup;
    std::string email, google;
    std::string error;
    std::string staffWhoseTokenIsStored;  // empty: no token stored anywhere
  };
  const Case cases[] = {
      {"unknown e-mail", "", "nobody@example.com", "google-andi-0001", std::string(database::kErrNoRows), ""},
      {"wrong Google Sign-In id", "", "andi@example.com", "google-dewi-0002",
       std::string(database::kErrNoRows), ""},
      {"e-mail and id swapped", "", "google-andi-0001", "andi@example.com",
       std::string(database::kErrNoRows), ""},
      {"inactive staff member", "", "rudi@example.com", "google-rudi-0003",
       std::string(database::kErrNoRows), ""},
      {"inactive company: token stored all the same", "", "sari@example.com", "google-sari-0004",
       std::string(database::kErrNoRows), "S4"},
      {"staff row without a company row",
       "SET FOREIGN_KEY_CHECKS = 0; UPDATE m_staff SET M_StaffM_CompanyID = 'C9' WHERE M_StaffID = 'S1';",
       "andi@example.com", "google-andi-0001", std::string(database::kErrNoRows), "S1"},
      {"SQL in the e-mail stays data", "", "andi@example.com' OR '1'='1", "google-andi-0001",
       std::string(database::kErrNoRows), ""},
      {"SQL in the id stays data", "", "andi@example.com", "x' OR 1=1 -- ",
       std::string(database::kErrNoRows), ""},
      {"NULL where the record needs a value",
       "ALTER TABLE m_staff MODIFY M_StaffName VARCHAR(100) NULL;"
       "UPDATE m_staff SET M_StaffName = NULL WHERE M_StaffID = 'S1';",
       "andi@example.com", "google-andi-0001",
       "sql: column 2 (M_StaffName): cannot convert NULL to string", "S1"},
      {"database error on the select", "RENAME TABLE m_company TO m_company_gone;",
       "andi@example.com", "google-andi-0001", "", "S1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh database for each case
    if (!c.setup.empty()) sql(c.setup);
    log.clear();
    errors::Result<std::optional<Staff>> got = login(c.email, c.google);
    std::string error = c.error;
    if (error.empty()) {  // the server's wording, naming the test database
      error = "Error 1146 (42S02): Table '" + db().name() + ".m_company' doesn't exist";
    }
    EXPECT_EQ(got.err.message(), error);
    EXPECT_FALSE(got.value.has_value());
    EXPECT_EQ(log.lines(), selectFailureLog(error));
    for (const char* id : {"S1", "S2", "S3", "S4"}) {
      const bool stored = id == c.staffWhoseTokenIsStored;
      EXPECT_EQ(storedToken(id) != "NULL", stored) << id;
      EXPECT_EQ(loginFlag(id) == "Y", stored) << id;
    }
    TearDown();
  }
}

TEST_F(LoginTest, FailedUpdateGivesAnEmptyRecord) {
  // The first case refuses the statement in the server, the second has no server at all.
  sql("CREATE TRIGGER m_staff_frozen BEFORE UPDATE ON m_staff FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'frozen'");
  database::Pool closed(db().settings());
  closed.close();
  for (database::Pool* target : {&pool(), &closed}) {
    log.clear();
    errors::Result<std::optional<Staff>> got =
        staff::LoginAttendance("andi@example.com", "google-andi-0001", staffEnvironment(target));
    EXPECT_EQ(got.err.message(), "UPDATE_TOKEN_FAILED");
    ASSERT_TRUE(got.value.has_value());
    EXPECT_EQ(*got.value, Staff{});
    EXPECT_EQ(log.lines(), entries({loggedSql(kUpdateTokenQuery)}));
  }
  EXPECT_EQ(storedToken("S1"), "NULL");
}

TEST_F(LoginTest, TokenIssueFailure) {
  ints["tokenexpiration"] = std::numeric_limits<std::int64_t>::max();  // no "exp" can hold it
  errors::Result<std::optional<Staff>> got = login("andi@example.com", "google-andi-0001");
  EXPECT_EQ(got.err.message(), "GENERATE_TOKEN_FAILED");
  EXPECT_FALSE(got.value.has_value());
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  EXPECT_EQ(storedToken("S1"), "NULL");
}

TEST_F(LoginTest, KeyFileFailures) {
  testing_support::ProcessResult pkcs8 = testing_support::runProcess(
      {"openssl", "genpkey", "-algorithm", "ed25519", "-out", tmp.at("pkcs8.pem")});
  ASSERT_EQ(pkcs8.status, 0) << pkcs8.output;
  struct Case {
    const char* name;
    std::string path;
    std::string logLine;
  };
  const Case cases[] = {
      {"missing file", tmp.at("none.pem"),
       "read key file: open " + tmp.at("none.pem") + ": No such file or directory"},
      {"key not configured", "", "read key file: open : No such file or directory"},
      {"folder", tmp.path(), "read key file: read " + tmp.path() + ": Is a directory"},
      {"empty file", tmp.write("empty.pem", ""), "bad key data: not PEM-encoded"},
      {"binary file", tmp.write("binary.pem", std::string("\0\x01\x02\xff-----", 9)),
       "bad key data: not PEM-encoded"},
      {"PKCS #8 key", tmp.at("pkcs8.pem"), "unknown key type \"PRIVATE KEY\", want \"RSA PRIVATE KEY\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    text["privatekey"] = c.path;
    log.clear();
    errors::Result<std::optional<Staff>> got = login("andi@example.com", "google-andi-0001");
    EXPECT_EQ(got.err.message(), "INTERNAL_SERVER_ERROR");
    EXPECT_FALSE(got.value.has_value());
    EXPECT_EQ(log.lines(), entries({c.logLine}));
  }
  EXPECT_EQ(storedToken("S1"), "NULL");  // no statement ran

  // The file is read at every login: a good key put in place lets the next login through.
  testing_support::ProcessResult rsa = testing_support::runProcess(
      {"openssl", "genrsa", "-traditional", "-out", tmp.at("none.pem"), "1024"});
  ASSERT_EQ(rsa.status, 0) << rsa.output;
  text["privatekey"] = tmp.at("none.pem");
  EXPECT_TRUE(login("andi@example.com", "google-andi-0001").err.ok());
}

TEST_F(LoginTest, QuotesAndNonAsciiTextAreData) {
  const std::string email = "o'brien\"\\x@例え.jp";
  const std::string google = "g'); DROP TABLE m_staff; -- ü";
  sql("INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffM_CompanyID, "
      "M_StaffIDGoogleSignIn) VALUES ('S9', 'Q9', 'Ñandú Ösel', 'o\\'brien\"\\\\x@例え.jp', 'C1', "
      "'g\\'); DROP TABLE m_staff; -- ü')");
  errors::Result<std::optional<Staff>> got = login(email, google);
  ASSERT_TRUE(got.err.ok()) << got.err.message();
  ASSERT_TRUE(got.value.has_value());
  EXPECT_EQ(got.value->StaffID, "S9");
  EXPECT_EQ(got.value->Name, "Ñandú Ösel");
  EXPECT_EQ(got.value->Email, email);
  EXPECT_EQ(got.value->IDGoogleSignIn, google);
  errors::Result<jwt::TokenIdentity> identity = jwt::ParseToken(*got.value->Token, tokenEnvironment());
  EXPECT_EQ(identity.value.email, email);
  EXPECT_EQ(identity.value.idGoogleSignIn, google);
  EXPECT_EQ(value("SELECT COUNT(*) FROM m_staff"), "5");
}

TEST_F(LoginTest, LaterLoginReplacesTheToken) {
  errors::Result<std::optional<Staff>> first = login("andi@example.com", "google-andi-0001");
  now += std::chrono::seconds(1);  // a new "exp", so a different token
  errors::Result<std::optional<Staff>> second = login("andi@example.com", "google-andi-0001");
  ASSERT_TRUE(first.err.ok() && second.err.ok());
  EXPECT_NE(first.value->Token, second.value->Token);
  EXPECT_EQ(second.value->Token, storedToken("S1"));
}

}  // namespace
