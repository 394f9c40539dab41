// db/schema.sql and db/sample.sql against the statements the attendance operations run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>

#include "tests/support/database_fixture.h"

namespace {

// Runs the login, distance, token and clock-in statements through the fixture's pool and compares
// the results with the sample rows. The login helper pairs the token update with the read of the
// staff record, and a local distance formula serves as the reference for the SQL function
// distance_v2. Failures are compared by their full message text, so the wording of the client's
// and the server's errors is part of what is tested. Several tests change rows that others expect
// in their sample state, so a test has to start from freshly loaded data.
constexpr const char* kLoginUpdate =
    "UPDATE m_staff SET M_StaffToken = ?, M_StaffIsLogin = 'Y' WHERE M_StaffIsActive = 'Y' AND "
    "M_StaffEmail = ? AND M_StaffIDGoogleSignIn = ?";
// Takes the Google id before the email, the reverse of the update above. It also demands an active
// company, which the update does not, so a login can change a row and still read none back. The
// unqualified column names work only while the two tables share no column name.
constexpr const char* kLoginSelect =
    "SELECT M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffNoHp, M_CompanyID, "
    "M_CompanyName, M_StaffIsActive, M_StaffIsLogin, M_StaffToken, M_StaffIDGoogleSignIn, "
    "M_StaffCreated, M_StaffLastUpdated FROM m_staff join m_company ON M_StaffM_CompanyID = "
    "M_CompanyID AND M_CompanyIsActive = 'Y' AND M_StaffIsActive = 'Y' AND M_StaffIDGoogleSignIn = ? "
    "AND M_StaffEmail = ?";
constexpr const char* kCompany =
    "SELECT M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance FROM m_company WHERE "
    "M_CompanyIsActive = 'Y' AND M_CompanyID = ?";
// Arguments are latitude then longitude of one point, followed by the same pair for the other.
constexpr const char* kDistance = "SELECT distance_v2(?, ?, ?, ?)";
// The comparison is strict, so a distance equal to the limit is 'not range'. A NULL distance also
// gives 'not range', because IF treats NULL as false.
constexpr const char* kRange =
    "SELECT IF(distance_v2(?, ?, ?, ?) < ?, 'range', 'not range') AS distance_status";
constexpr const char* kToken =
    "SELECT M_StaffToken, LOWER(M_StaffNIP) AS M_StaffNIP FROM m_staff WHERE M_StaffIsActive = 'Y' "
    "AND M_StaffToken = ? AND M_StaffID = ?";
// Twelve columns but ten placeholders: the date and the creation time come from NOW(), which keeps
// one value for the whole statement.
constexpr const char* kInsert =
    "INSERT INTO t_transaction ( T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, "
    "T_TransactionM_CompanyID, T_TransactionClockAbsensi, T_TransactionDate, "
    "T_TransactionCurrentLatitude, T_TransactionCurrentLongitude, T_TransactionCurrentDistance, "
    "T_TransactionFileName, T_TransactionSelfiePhotoPath, T_TransactionIsActive, "
    "T_TransactionCreated ) VALUES ( ?, ?, ?, ?, NOW(), ?, ?, ?, ?, ?, ?, NOW() )";

// Great-circle distance on a sphere of radius 6371000 m.
double haversine(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRadius = 6371000;
  auto rad = [](double degrees) { return degrees * M_PI / 180; };
  // The longitude difference needs no wrapping at the date line: 179.9 to -179.9 gives -359.8
  // degrees, and the squared sine of half of that equals the one for 0.2 degrees.
  double dphi = rad(lat2 - lat1), dlambda = rad(lon2 - lon1);
  // h runs from 0 for identical points to 1 for opposite ones.
  double h = std::pow(std::sin(dphi / 2), 2) +
             std::cos(rad(lat1)) * std::cos(rad(lat2)) * std::pow(std::sin(dlambda / 2), 2);
  // For opposite points h is 1, so atan2(1, 0) is pi/2 and the result is pi times the radius, half
  // the circumference.
  return 2 * kRadius * std::atan2(std::sqrt(h), std::sqrt(1 - h));
}

// One row of kLoginSelect, with the members in its column order. The optional members are those
// that may receive NULL.
struct StaffRow {
  std::string id, nip, name, email;
  std::optional<std::string> phone;
  std::string companyId;
  std::optional<std::string> companyName, isActive, isLogin, token;
  std::string googleId;
  std::optional<std::string> created, lastUpdated;
};

class IntegrationDatabaseSchema : public testing_support::DatabaseFixture {
 protected:
  // Updates first and then selects, so the record read back carries the new token. An error of the
  // update ends the call with `out` and `changed` untouched. Once the update succeeds, `changed`
  // is set even if the select then finds no row, which is how the inactive company case can see
  // its one changed row.
  errors::Error login(const std::string& email, const std::string& google, const std::string& token,
                      StaffRow* out, std::uint64_t* changed = nullptr) {
    auto update = pool().exec(kLoginUpdate, {token, email, google});
    if (update.err) return update.err;
    if (changed) *changed = update.rowsAffected;
    return pool()
        .queryRow(kLoginSelect, {google, email})
        .scan(&out->id, &out->nip, &out->name, &out->email, &out->phone, &out->companyId,
              &out->companyName, &out->isActive, &out->isLogin, &out->token, &out->googleId,
              &out->created, &out->lastUpdated);
  }
};

TEST_F(IntegrationDatabaseSchema, LoginStoresTheTokenAndReadsTheStaffRecord) {
  StaffRow row;
  std::uint64_t changed = 0;
  ASSERT_TRUE(login("andi@example.com", "google-andi-0001", "tok-1", &row, &changed).ok());
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(row.id, "S1");
  EXPECT_EQ(row.nip, "AB12");
  EXPECT_EQ(row.name, "Andi Wijaya");
  EXPECT_EQ(row.email, "andi@example.com");
  EXPECT_EQ(row.phone, "081234567890");
  EXPECT_EQ(row.companyId, "C1");
  EXPECT_EQ(row.companyName, "PT Sinar Absensi");
  EXPECT_EQ(row.isActive, "Y");
  EXPECT_EQ(row.isLogin, "Y");
  EXPECT_EQ(row.token, "tok-1");
  EXPECT_EQ(row.googleId, "google-andi-0001");
  EXPECT_EQ(row.created, "2024-01-02 08:00:00");
  // The login update does not set this column, so it must keep its earlier value. A column that
  // refreshed itself on update would fail here.
  EXPECT_EQ(row.lastUpdated, "2024-01-15 09:30:00");

  StaffRow dewi;
  ASSERT_TRUE(login("dewi@example.com", "google-dewi-0002", "tok-2", &dewi).ok());
  // NULL columns arrive as empty optionals instead of failing the scan.
  EXPECT_FALSE(dewi.phone.has_value());
  EXPECT_FALSE(dewi.lastUpdated.has_value());
}

TEST_F(IntegrationDatabaseSchema, LoginFindsNoRowForInactiveStaffOrCompanyOrWrongIdentity) {
  struct Case {
    const char* email;
    const char* google;
    std::uint64_t changed;  // rows the update changes
  };
  const Case cases[] = {
      {"rudi@example.com", "google-rudi-0003", 0},  // inactive staff member
      {"sari@example.com", "google-sari-0004", 1},  // active member of an inactive company
      {"andi@example.com", "google-dewi-0002", 0},  // identifiers of two different members
      {"nobody@example.com", "google-nobody", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    StaffRow row;
    // Starts at a count no case expects, so an update that failed before reporting its count
    // cannot pass for one that changed 0 rows.
    std::uint64_t changed = 99;
    EXPECT_EQ(login(c.email, c.google, "tok", &row, &changed).message(), "sql: no rows in result set");
    EXPECT_EQ(changed, c.changed);
  }
}

TEST_F(IntegrationDatabaseSchema, DistanceCheckQueries) {
  std::string lat, lon;
  std::int64_t max = 0;
  ASSERT_TRUE(pool().queryRow(kCompany, {"C1"}).scan(&lat, &lon, &max).ok());
  EXPECT_EQ(lat, "-6.175392");
  EXPECT_EQ(lon, "106.827153");
  EXPECT_EQ(max, 100);
  // The failed scan must leave lat and lon alone, since the distance queries below still use the
  // position of C1.
  EXPECT_EQ(pool().queryRow(kCompany, {"C2"}).scan(&lat, &lon, &max).message(),
            "sql: no rows in result set");  // inactive company

  // About 100 m north of the company's position.
  const std::string here[] = {"-6.174492", "106.827153"};
  double distance = 0;
  ASSERT_TRUE(pool().queryRow(kDistance, {here[0], here[1], lat, lon}).scan(&distance).ok());
  double expected = haversine(-6.174492, 106.827153, -6.175392, 106.827153);
  EXPECT_NEAR(distance, expected, 1e-6);
  // The latitudes differ by 0.0009 degrees, about 100.08 m. These bounds make sure that the limits
  // 100 and 101 tried below lie on either side of the distance.
  ASSERT_GT(distance, 100);
  ASSERT_LT(distance, 101);
  for (auto [limit, status] : {std::pair{std::int64_t{101}, "range"}, std::pair{std::int64_t{100}, "not range"}}) {
    std::string got;
    ASSERT_TRUE(pool().queryRow(kRange, {here[0], here[1], lat, lon, limit}).scan(&got).ok());
    EXPECT_EQ(got, status) << limit;
  }
}

// The company row is found, but its third column, index 2 counted from zero, has no value for a
// plain integer. The read therefore fails with a conversion error, distinct from the one for a
// missing row.
TEST_F(IntegrationDatabaseSchema, MaxDistanceThatIsNullFailsTheCompanyRead) {
  ASSERT_TRUE(pool().exec("UPDATE m_company SET M_CompanyMaxDistance = NULL WHERE M_CompanyID = 'C1'").err.ok());
  std::string lat, lon;
  std::int64_t max = 0;
  EXPECT_EQ(pool().queryRow(kCompany, {"C1"}).scan(&lat, &lon, &max).message(),
            "sql: column 2 (M_CompanyMaxDistance): cannot convert NULL to int64");
}

TEST_F(IntegrationDatabaseSchema, DistanceFunctionMatchesTheHaversineFormula) {
  struct Case {
    const char* lat1;
    const char* lon1;
    const char* lat2;
    const char* lon2;
  };
  // The last case checks number spellings: a sign with an exponent (10) and a missing leading
  // digit (0.5) must be read by the SQL function as std::stod reads them.
  const Case cases[] = {
      {"-6.175392", "106.827153", "-6.175392", "106.827153"},  // the same point
      {"-6.175392", "106.827153", "-6.914744", "107.609810"},  // Jakarta to Bandung
      {"0", "179.9", "0", "-179.9"},                           // across the date line
      {"90", "0", "-90", "0"},                                 // pole to pole
      {"51.5", "-0.12", "-33.86", "151.2"},
      {"+1e1", "0", ".5", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lat1) + "," + c.lon1 + " -> " + c.lat2 + "," + c.lon2);
    double got = 0;
    ASSERT_TRUE(pool().queryRow(kDistance, {c.lat1, c.lon1, c.lat2, c.lon2}).scan(&got).ok());
    double want = haversine(std::stod(c.lat1), std::stod(c.lon1), std::stod(c.lat2), std::stod(c.lon2));
    // The relative part allows for rounding over long distances, about 0.02 m from pole to pole.
    // The absolute part keeps the tolerance above zero when both points are the same.
    EXPECT_NEAR(got, want, 1e-9 * want + 1e-9);
  }
  double poles = 0;
  ASSERT_TRUE(pool().queryRow(kDistance, {"90", "0", "-90", "0"}).scan(&poles).ok());
  // Compares with half the circumference directly, so this check does not depend on the local
  // formula and is tighter than the one in the loop.
  EXPECT_NEAR(poles, M_PI * 6371000, 1e-6);
}

TEST_F(IntegrationDatabaseSchema, DistanceOfTextsThatAreNotPositionsIsNull) {
  // In order: a word, an empty text, a leading space, a latitude above 90, a longitude above 180
  // and a decimal comma.
  const char* bad[][4] = {
      {"abc", "106.8", "-6.2", "106.8"}, {"", "106.8", "-6.2", "106.8"},
      {" -6.2", "106.8", "-6.2", "106.8"}, {"-6.2", "106.8", "91", "106.8"},
      {"-6.2", "180.5", "-6.2", "106.8"}, {"1,5", "0", "0", "0"},
  };
  for (auto& args : bad) {
    SCOPED_TRACE(std::string(args[0]) + "," + args[1] + " -> " + args[2] + "," + args[3]);
    // Starts with a value, so the scan has to clear it for the check to pass.
    std::optional<double> value = 1;
    ASSERT_TRUE(pool().queryRow(kDistance, {args[0], args[1], args[2], args[3]}).scan(&value).ok());
    EXPECT_FALSE(value.has_value());
    double plain = 0;
    // An unaliased expression is named by its own text, so the message shows the placeholders and
    // not the bound values.
    EXPECT_EQ(pool().queryRow(kDistance, {args[0], args[1], args[2], args[3]}).scan(&plain).message(),
              "sql: column 0 (distance_v2(?, ?, ?, ?)): cannot convert NULL to double");
  }
}

// The statement itself asks for no case-sensitive comparison, so telling "Tok.ABC" from "tok.abc"
// depends on how the column compares text.
TEST_F(IntegrationDatabaseSchema, ClockInTokenQueryMatchesTheStoredTokenExactly) {
  ASSERT_TRUE(pool().exec(kLoginUpdate, {"Tok.ABC", "andi@example.com", "google-andi-0001"}).err.ok());
  std::string token, nip;
  ASSERT_TRUE(pool().queryRow(kToken, {"Tok.ABC", "S1"}).scan(&token, &nip).ok());
  EXPECT_EQ(token, "Tok.ABC");
  EXPECT_EQ(nip, "ab12");
  // Another case, a mere prefix, the right token with another staff member, and an empty token
  // while a non-empty one is stored.
  for (auto [given, staff] : {std::pair{"tok.abc", "S1"}, std::pair{"Tok.AB", "S1"},
                              std::pair{"Tok.ABC", "S2"}, std::pair{"", "S1"}}) {
    SCOPED_TRACE(std::string(given) + " / " + staff);
    EXPECT_EQ(pool().queryRow(kToken, {given, staff}).scan(&token, &nip).message(),
              "sql: no rows in result set");
  }
  // A stored empty token matches an empty given token.
  ASSERT_TRUE(pool().exec("UPDATE m_staff SET M_StaffToken = '' WHERE M_StaffID = 'S2'").err.ok());
  ASSERT_TRUE(pool().queryRow(kToken, {"", "S2"}).scan(&token, &nip).ok());
  EXPECT_EQ(token, "");
  EXPECT_EQ(nip, "cd34");
}

TEST_F(IntegrationDatabaseSchema, ClockInInsertStoresTheClientTexts) {
  auto inserted = pool().exec(kInsert, {"1", "S1", "C1", "14:03:09", "-6.174492", "106.827153", "100.07",
                                        "clockin_ab12_2024-01-20_14_03_09.jpg",
                                        "selfie_attachment/202401/clockin_ab12_2024-01-20_14_03_09.jpg", "Y"});
  ASSERT_TRUE(inserted.err.ok()) << inserted.err.message();
  // The clock, file name and photo path are empty here and must be stored as empty texts, which
  // the second read below confirms.
  auto plain = pool().exec(kInsert, {"1", "S1", "C1", "", "-6.17", "106.82", "5", "", "", "Y"});
  ASSERT_TRUE(plain.err.ok()) << plain.err.message();

  std::string type, clock, date, file, path, active, created;
  ASSERT_TRUE(pool()
                  .queryRow("SELECT T_TransactionM_AbsensiTypeID, T_TransactionClockAbsensi, T_TransactionDate, "
                            "T_TransactionFileName, T_TransactionSelfiePhotoPath, T_TransactionIsActive, "
                            "T_TransactionCreated FROM t_transaction WHERE T_TransactionID = ?",
                            {inserted.lastInsertId})
                  .scan(&type, &clock, &date, &file, &path, &active, &created)
                  .ok());
  EXPECT_EQ(type, "1");
  EXPECT_EQ(clock, "14:03:09");
  // The value comes from the server's clock, so only its form can be checked. It includes a time
  // of day despite the column's name.
  EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << date;
  EXPECT_EQ(created, date);
  EXPECT_EQ(file, "clockin_ab12_2024-01-20_14_03_09.jpg");
  EXPECT_EQ(path, "selfie_attachment/202401/clockin_ab12_2024-01-20_14_03_09.jpg");
  EXPECT_EQ(active, "Y");
  ASSERT_TRUE(pool()
                  .queryRow("SELECT T_TransactionClockAbsensi, T_TransactionFileName FROM t_transaction "
                            "WHERE T_TransactionID = ?",
                            {plain.lastInsertId})
                  .scan(&clock, &file)
                  .ok());
  EXPECT_EQ(clock, "");
  EXPECT_EQ(file, "");
}

TEST_F(IntegrationDatabaseSchema, ClockInInsertTheDatabaseRejects) {
  // The 25-character company id must be refused with an error. A server outside strict mode would
  // shorten it and report only a warning.
  auto r = pool().exec(kInsert, {"1", "S1", "C1-with-a-far-too-long-id", "", "0", "0", "0", "", "", "Y"});
  EXPECT_EQ(r.err.message(),
            "Error 1406 (22001): Data too long for column 'T_TransactionM_CompanyID' at row 1");
}

TEST_F(IntegrationDatabaseSchema, NoColumnNameIsInBothStaffAndCompany) {
  // Starts at -1 so that the expected 0 can only come from the query.
  std::int64_t shared = -1;
  // Counts pairs of equal column names across the two tables. Both sides are limited to this
  // test's database, as other databases on the server may hold tables with the same names.
  ASSERT_TRUE(pool()
                  .queryRow("SELECT COUNT(*) FROM information_schema.COLUMNS s JOIN information_schema.COLUMNS c "
                            "ON s.COLUMN_NAME = c.COLUMN_NAME WHERE s.TABLE_SCHEMA = ? AND c.TABLE_SCHEMA = ? "
                            "AND s.TABLE_NAME = 'm_staff' AND c.TABLE_NAME = 'm_company'",
                            {db().name(), db().name()})
                  .scan(&shared)
                  .ok());
  EXPECT_EQ(shared, 0);
}

TEST_F(IntegrationDatabaseSchema, LoadingSchemaAndSampleAgainResetsTheDemoRows) {
  // Leaves a token and an attendance row behind, so that the reload has one thing to reset and one
  // to keep.
  ASSERT_TRUE(pool().exec(kLoginUpdate, {"tok", "andi@example.com", "google-andi-0001"}).err.ok());
  ASSERT_TRUE(pool().exec(kInsert, {"1", "S1", "C1", "", "0", "0", "0", "", "", "Y"}).err.ok());
  std::string root = testing_support::sourceDir();
  // The schema goes first, since the sample rows need its tables. Both files must load without
  // error over existing tables and data.
  ASSERT_TRUE(testing_support::runSqlFile(db().server(), db().name(), root + "/db/schema.sql").ok());
  ASSERT_TRUE(testing_support::runSqlFile(db().server(), db().name(), root + "/db/sample.sql").ok());
  std::int64_t staff = 0, companies = 0, transactions = 0;
  std::optional<std::string> token = "stale";
  ASSERT_TRUE(pool()
                  .queryRow("SELECT (SELECT COUNT(*) FROM m_staff), (SELECT COUNT(*) FROM m_company), "
                            "(SELECT COUNT(*) FROM t_transaction), "
                            "(SELECT M_StaffToken FROM m_staff WHERE M_StaffID = 'S1')")
                  .scan(&staff, &companies, &transactions, &token)
                  .ok());
  // Unchanged totals show that the second load did not duplicate the sample rows.
  EXPECT_EQ(staff, 4);
  EXPECT_EQ(companies, 2);
  EXPECT_EQ(transactions, 1);  // attendance rows are kept
  // The token stored above is NULL again, so the reload also resets columns of rows that already
  // existed.
  EXPECT_FALSE(token.has_value());
}

}  // namespace
