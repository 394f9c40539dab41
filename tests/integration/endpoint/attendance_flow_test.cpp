// The attendance operations end to end through the real binary and a real MariaDB: login,
// distance check, clock-in with a selfie and the image route serving it back; null
// propagation of failing root fields; concurrent query fields and ordered mutation fields;
// the unimplemented queries and their fault lines; tokens replaced by a later login.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "integration/endpoint/endpoint_fixture.h"
#include "support/source_tree.h"

namespace endpoint_test {
namespace {

using harness::HttpResponse;

std::string distanceField(std::string_view alias, std::string_view company, std::string_view latitude,
                          std::string_view longitude, std::string_view selection) {
  return std::string(alias) + ": queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: " + jsonString(company) +
         ", CurrentLatitude: " + jsonString(latitude) + ", CurrentLongitude: " + jsonString(longitude) + ") { " +
         std::string(selection) + " }";
}

constexpr std::string_view kAllDistanceFields = "status message selfie max_distance current_distance unit";

using testing_support::readFile;

struct TransactionRow {
  std::string type, staff, company, clock, latitude, longitude, distance, fileName, photoPath, active;
};

TransactionRow lastTransaction(database::Pool& pool) {
  TransactionRow t;
  errors::Error err =
      pool.queryRow(
              "SELECT T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, T_TransactionM_CompanyID, "
              "T_TransactionClockAbsensi, T_TransactionCurrentLatitude, T_TransactionCurrentLongitude, "
              "T_TransactionCurrentDistance, T_TransactionFileName, T_TransactionSelfiePhotoPath, "
              "T_TransactionIsActive FROM t_transaction ORDER BY T_TransactionID DESC LIMIT 1")
          .scan(&t.type, &t.staff, &t.company, &t.clock, &t.latitude, &t.longitude, &t.distance, &t.fileName,
                &t.photoPath, &t.active);
  EXPECT_FALSE(err) << err.message();
  return t;
}

TEST_F(EndpointTest, LoginDistanceCheckClockInWithSelfieAndTheStoredImage) {
  // Login: the whole staff record, the token as stored on the row.
  HttpResponse login = graphql(
      "mutation { loginAttendance(email: \"andi@example.com\", id_google_sign_in: \"google-andi-0001\") { "
      "staff_id nip name email phone_number company_id company_name is_active is_login token id_google_sign_in "
      "created_at last_updated_at expired display_name_google_sign_in } }");
  ASSERT_EQ(login.status, 200);
  boost::json::value answer = parseJson(login.body);
  ASSERT_TRUE(answer.is_object()) << login.body;
  std::string token(answer.at("data").at("loginAttendance").at("token").as_string());
  std::string storedToken;
  ASSERT_FALSE(live().pool().queryRow("SELECT M_StaffToken FROM m_staff WHERE M_StaffID = 'S1'").scan(&storedToken));
  EXPECT_EQ(token, storedToken);
  EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+"))) << token;
  EXPECT_EQ(login.body,
            R"({"data":{"loginAttendance":{"staff_id":"S1","nip":"AB12","name":"Andi Wijaya","email":"andi@example.com",)"
            R"("phone_number":"081234567890","company_id":"C1","company_name":"PT Sinar Absensi","is_active":"Y",)"
            R"("is_login":"Y","token":")" +
                token +
                R"(","id_google_sign_in":"google-andi-0001","created_at":"2024-01-02 08:00:00",)"
                R"("last_updated_at":"2024-01-15 09:30:00","expired":null,"display_name_google_sign_in":null}}})");

  // Distance: at the company's own position, and about 600 m away.
  EXPECT_EQ(graphql("{ " + distanceField("queryCheckDistance", "C1", "-6.175392", "106.827153", kAllDistanceFields) +
                    " }")
                .body,
            R"({"data":{"queryCheckDistance":{"status":"OK","message":"Masih dalam jarak absensi","selfie":"FALSE",)"
            R"("max_distance":"100","current_distance":"0","unit":"m"}}})");
  HttpResponse far =
      graphql("{ " + distanceField("queryCheckDistance", "C1", "-6.18", "106.83", kAllDistanceFields) + " }");
  boost::json::value farAnswer = parseJson(far.body);
  ASSERT_TRUE(farAnswer.is_object()) << far.body;
  const boost::json::value& check = farAnswer.at("data").at("queryCheckDistance");
  std::string current(check.at("current_distance").as_string());
  EXPECT_GT(std::stod(current), 500.0) << current;
  EXPECT_LT(std::stod(current), 700.0) << current;
  EXPECT_EQ(check.at("selfie"), "TRUE");
  EXPECT_EQ(std::string(check.at("message").as_string()), "Max Distance : 100 meter. Current Distance: " + current +
                                     ". Jauh dari area absensi, perlu foto selfie");

  // Clock-in with a selfie: the answer, the row, the file, and the image route serving it.
  const std::string photo = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(3000, '\x7F') +
                            std::string("\x00\xFF\xD9", 3);
  long before = transactionCount();
  HttpResponse clock = clockIn(token, "TRUE", "data:image/jpeg;base64," + base64(photo));
  EXPECT_EQ(clock.status, 200);
  EXPECT_EQ(clock.body,
            R"({"data":{"mutationClockInAttendance":{"status":"OK","message":"Proses Absensi Masuk Berhasil"}}})");
  EXPECT_EQ(transactionCount(), before + 1);
  TransactionRow row = lastTransaction(live().pool());
  EXPECT_EQ(row.type, "1");
  EXPECT_EQ(row.staff, "S1");
  EXPECT_EQ(row.company, "C1");
  EXPECT_EQ(row.latitude, "-6.175400");
  EXPECT_EQ(row.longitude, "106.827100");
  EXPECT_EQ(row.distance, "5.9");
  EXPECT_EQ(row.active, "Y");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(row.fileName, m,
                               std::regex(R"(clockin_ab12_((\d{4})-(\d{2}))-\d{2}_(\d{2})_(\d{2})_(\d{2})\.jpg)")))
      << row.fileName;
  const std::string month = m[2].str() + m[3].str();
  EXPECT_EQ(row.clock, m[4].str() + ":" + m[5].str() + ":" + m[6].str());
  EXPECT_EQ(row.photoPath, "selfie_attachment/" + month + "/" + row.fileName);
  EXPECT_EQ(readFile(live().documentFolder() + row.photoPath), photo);
  HttpResponse image = live().get("/img/clockin/" + month + "/" + row.fileName);
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(image.body, photo);
  EXPECT_EQ(live().get("/img/clockin/" + month + "/clockin_ab12_missing.jpg").body, kNotFoundImage);

  // Without a selfie: a row with no clock time and no file.
  HttpResponse plain = clockIn(token, "FALSE", "data:image/jpeg;base64,ignored");
  EXPECT_EQ(plain.body,
            R"({"data":{"mutationClockInAttendance":{"status":"OK","message":"Proses Absensi Masuk Berhasil"}}})");
  TransactionRow second = lastTransaction(live().pool());
  EXPECT_EQ(second.clock, "");
  EXPECT_EQ(second.fileName, "");
  EXPECT_EQ(second.photoPath, "");
  EXPECT_EQ(transactionCount(), before + 2);
}

struct FailureCase {
  std::string name;
  std::string operation;
  std::string answer;
};

TEST_F(EndpointTest, AFailingRootFieldMakesTheDataNullWithItsErrorAtItsPath) {
  std::string token = login("andi@example.com", "google-andi-0001");
  ASSERT_FALSE(token.empty());
  const std::vector<FailureCase> cases = {
      {"unknown staff", R"(mutation { loginAttendance(email: "nobody@example.com", id_google_sign_in: "x") { token } })",
       R"({"errors":[{"message":"sql: no rows in result set","path":["loginAttendance"]}],"data":null})"},
      {"inactive staff", R"(mutation { loginAttendance(email: "rudi@example.com", id_google_sign_in: "google-rudi-0003") { token } })",
       R"({"errors":[{"message":"sql: no rows in result set","path":["loginAttendance"]}],"data":null})"},
      {"staff of an inactive company, aliased",
       R"(mutation { sari: loginAttendance(email: "sari@example.com", id_google_sign_in: "google-sari-0004") { token } })",
       R"({"errors":[{"message":"sql: no rows in result set","path":["sari"]}],"data":null})"},
      {"unknown company", "{ " + distanceField("d", "C9", "-6.175392", "106.827153", "status") + " }",
       R"({"errors":[{"message":"sql: no rows in result set","path":["d"]}],"data":null})"},
      {"one of two fields fails",
       "{ " + distanceField("ok", "C1", "-6.175392", "106.827153", "status") + " " +
           distanceField("bad", "C2", "-6.914744", "107.609810", "status") + " }",
       R"({"errors":[{"message":"sql: no rows in result set","path":["bad"]}],"data":null})"},
      {"a stale token", R"(mutation { mutationClockInAttendance(T_TransactionM_StaffID: "S1", T_TransactionM_CompanyID: "C1", )"
                        R"(T_TransactionCurrentLatitude: "0", T_TransactionCurrentLongitude: "0", )"
                        R"(T_TransactionCurrentDistance: "0", token: "not-the-token", isSelfie: "FALSE") { status } })",
       R"({"errors":[{"message":"sql: no rows in result set","path":["mutationClockInAttendance"]}],"data":null})"},
      {"a selfie that is not base64",
       R"(mutation { mutationClockInAttendance(T_TransactionM_StaffID: "S1", T_TransactionM_CompanyID: "C1", )"
       R"(T_TransactionCurrentLatitude: "0", T_TransactionCurrentLongitude: "0", T_TransactionCurrentDistance: "0", )"
       R"(T_TransactionSelfiePhoto: "data:image/jpeg;base64,abcd!efg", token: )" +
           jsonString(token) + R"(, isSelfie: "TRUE") { status } })",
       R"({"errors":[{"message":"illegal base64 data at input byte 4","path":["mutationClockInAttendance"]}],"data":null})"},
  };
  long before = transactionCount();
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = graphql(c.operation);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_EQ(transactionCount(), before);
  // Sari's login failed on the select; the token was stored all the same.
  std::string sariLogin;
  ASSERT_FALSE(live().pool().queryRow("SELECT M_StaffIsLogin FROM m_staff WHERE M_StaffID = 'S4'").scan(&sariLogin));
  EXPECT_EQ(sariLogin, "Y");
}

struct UnimplementedCase {
  std::string field;
  std::string faultText;
};

TEST_F(EndpointTest, TheUnimplementedQueriesFailWithTheirFaultsOnStandardError) {
  const std::vector<UnimplementedCase> cases = {
      {R"(searchStaffByEmail(email: "andi@example.com") { staff_id })",
       "not implemented: SearchStaffByEmail - searchStaffByEmail"},
      {R"(staffGetByStaffId(staff_id: 42) { staff_id })", "not implemented: StaffGetByStaffID - staffGetByStaffId"},
      {R"(staffListBySearch(search: "a", page: 1, maxPerPage: 10) { staff_id })",
       "not implemented: StaffListBySearch - staffListBySearch"},
  };
  for (const UnimplementedCase& c : cases) {
    std::string name = c.field.substr(0, c.field.find('('));
    SCOPED_TRACE(name);
    std::size_t before = live().log().size();
    // Beside a distance check that succeeds: the data is null all the same.
    HttpResponse r = graphql("{ " + c.field + " " +
                             distanceField("d", "C1", "-6.175392", "106.827153", "status") + " }");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"errors":[{"message":"internal system error","path":[")" + name + R"("]}],"data":null})");
    std::string lines = live().log().substr(before);
    // The fault's text, an empty line, then the trace.
    std::size_t at = lines.find(" " + c.faultText + "\n\n");
    EXPECT_NE(at, std::string::npos) << lines;
    if (at != std::string::npos) {
      EXPECT_NE(lines.find("0# ", at), std::string::npos) << lines;
    }
    // The distance check ran to its end.
    EXPECT_NE(lines.find("SELECT IF(distance_v2("), std::string::npos) << lines;
  }
  // The service is still serving.
  EXPECT_EQ(graphql("{ __typename }").body, R"({"data":{"__typename":"Query"}})");
}

// A distance_v2 that meets a partner: the first caller holds a named lock and waits up to
// five seconds until a second caller (on another connection) holds the partner lock. The
// distance says whether they met: 42 when they did, 4242 when the first waited in vain.
// Lock names carry the database's name, so that tests sharing the server do not meet.
constexpr std::string_view kMeetingDistance = R"(
CREATE OR REPLACE FUNCTION distance_v2(lat1 VARCHAR(255), lon1 VARCHAR(255), lat2 VARCHAR(255), lon2 VARCHAR(255))
RETURNS DOUBLE NOT DETERMINISTIC NO SQL
BEGIN
  DECLARE waited INT DEFAULT 0;
  IF GET_LOCK(CONCAT(DATABASE(), '.first'), 0) = 1 THEN
    WHILE IS_USED_LOCK(CONCAT(DATABASE(), '.second')) IS NULL AND waited < 100 DO
      DO SLEEP(0.05);
      SET waited = waited + 1;
    END WHILE;
    RETURN IF(IS_USED_LOCK(CONCAT(DATABASE(), '.second')) IS NULL, 4242, 42);
  END IF;
  DO GET_LOCK(CONCAT(DATABASE(), '.second'), 0);
  RETURN 42;
END
)";

TEST_F(EndpointTest, TwoAliasedDistanceChecksOverlapAndAnswerInSelectionOrder) {
  ASSERT_FALSE(live().database().run("DELIMITER //\n" + std::string(kMeetingDistance) + "//\nDELIMITER ;\n"));
  auto started = std::chrono::steady_clock::now();
  HttpResponse r = graphql("{ " + distanceField("zeta", "C1", "-6.175392", "106.827153", "current_distance selfie") +
                           " " + distanceField("alpha", "C1", "-6.2", "106.9", "selfie current_distance") + " }");
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_EQ(r.status, 200);
  // 42 in both: each field's database call ran while the other's was running.
  EXPECT_EQ(r.body, R"({"data":{"zeta":{"current_distance":"42","selfie":"FALSE"},)"
                    R"("alpha":{"selfie":"FALSE","current_distance":"42"}}})")
      << "took " << took.count() << " ms";
  RecordProperty("overlapping_fields_ms", static_cast<int>(took.count()));
}

TEST_F(EndpointTest, MutationFieldsRunOneAfterAnotherInSelectionOrder) {
  const std::string loginField =
      R"(loginAttendance(email: "andi@example.com", id_google_sign_in: "google-andi-0001") { token })";
  std::string first = login("andi@example.com", "google-andi-0001");
  ASSERT_FALSE(first.empty());
  waitForAnotherTokenSecond();

  // Clock-in first, then login: the clock-in still sees the token it was given.
  long before = transactionCount();
  HttpResponse clockThenLogin =
      graphql("mutation(" + std::string(kClockInVariables) + ") { " + clockInField("c") + " l: " + loginField + " }",
              clockInVariables(first, "FALSE"));
  boost::json::value a = parseJson(clockThenLogin.body);
  ASSERT_TRUE(a.is_object()) << clockThenLogin.body;
  std::string second(a.at("data").at("l").at("token").as_string());
  EXPECT_NE(second, first);
  EXPECT_EQ(clockThenLogin.body, R"({"data":{"c":{"status":"OK","message":"Proses Absensi Masuk Berhasil"},)"
                                 R"("l":{"token":")" + second + R"("}}})");
  EXPECT_EQ(transactionCount(), before + 1);
  loggedInAt_ = std::time(nullptr);
  waitForAnotherTokenSecond();

  // Login first, then clock-in with the token that login replaces: the clock-in fails, the
  // data is null, and the login's new token is stored.
  std::size_t logBefore = live().log().size();
  HttpResponse loginThenClock =
      graphql("mutation(" + std::string(kClockInVariables) + ") { l: " + loginField + " " + clockInField("c") + " }",
              clockInVariables(second, "FALSE"));
  EXPECT_EQ(loginThenClock.body, R"({"errors":[{"message":"sql: no rows in result set","path":["c"]}],"data":null})");
  EXPECT_EQ(transactionCount(), before + 1);
  std::string stored;
  ASSERT_FALSE(live().pool().queryRow("SELECT M_StaffToken FROM m_staff WHERE M_StaffID = 'S1'").scan(&stored));
  EXPECT_NE(stored, second);
  std::string lines = live().log().substr(logBefore);
  std::size_t update = lines.find("UPDATE m_staff SET M_StaffToken");
  std::size_t tokenCheck = lines.find("SELECT M_StaffToken");
  EXPECT_NE(update, std::string::npos) << lines;
  EXPECT_NE(tokenCheck, std::string::npos) << lines;
  EXPECT_LT(update, tokenCheck) << lines;

  // A failing first field does not stop the second: its row is written.
  HttpResponse failThenClock = graphql(
      "mutation(" + std::string(kClockInVariables) +
          R"() { l: loginAttendance(email: "nobody@example.com", id_google_sign_in: "x") { token } )" +
          clockInField("c") + " }",
      clockInVariables(stored, "FALSE"));
  EXPECT_EQ(failThenClock.body, R"({"errors":[{"message":"sql: no rows in result set","path":["l"]}],"data":null})");
  EXPECT_EQ(transactionCount(), before + 2);
}

TEST_F(EndpointTest, ATokenReplacedByALaterLoginNoLongerClocksIn) {
  std::string first = login("dewi@example.com", "google-dewi-0002");
  ASSERT_FALSE(first.empty());
  waitForAnotherTokenSecond();
  std::string second = login("dewi@example.com", "google-dewi-0002");
  ASSERT_FALSE(second.empty());
  ASSERT_NE(first, second);
  auto clockInDewi = [&](const std::string& token) {
    return graphql(
        R"(mutation($t: String!) { mutationClockInAttendance(T_TransactionM_StaffID: "S2", T_TransactionM_CompanyID: "C1", )"
        R"(T_TransactionCurrentLatitude: "-6.175392", T_TransactionCurrentLongitude: "106.827153", )"
        R"(T_TransactionCurrentDistance: "0", token: $t, isSelfie: "FALSE") { status message } })",
        "{\"t\":" + jsonString(token) + "}");
  };
  long before = transactionCount();
  EXPECT_EQ(clockInDewi(first).body,
            R"({"errors":[{"message":"sql: no rows in result set","path":["mutationClockInAttendance"]}],"data":null})");
  EXPECT_EQ(transactionCount(), before);
  // Andi's valid token is not Dewi's either.
  std::string andi = login("andi@example.com", "google-andi-0001");
  EXPECT_EQ(clockInDewi(andi).body,
            R"({"errors":[{"message":"sql: no rows in result set","path":["mutationClockInAttendance"]}],"data":null})");
  EXPECT_EQ(clockInDewi(second).body,
            R"({"data":{"mutationClockInAttendance":{"status":"OK","message":"Proses Absensi Masuk Berhasil"}}})");
  EXPECT_EQ(transactionCount(), before + 1);
}

}  // namespace
}  // namespace endpoint_test
