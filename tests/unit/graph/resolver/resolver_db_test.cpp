// The resolvers against a real database: each implemented method reaches its domain
// operation with the arguments in the stated order and hands back what it returned. The
// domain operations run with the fixture's environment (its database, settings and
// clocks). Without ATTENDANCE_TEST_DB_PORT the tests skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "graph/executable/executable_schema.h"
#include "graph/resolver/resolver.h"
#include "integration/domain/domain_fixture.h"
#include "unit/graph/executable/layer_support.h"

namespace {

using model::Staff;
using model::TransAbsensiCheckDistanceResponse;
using model::TransAbsensiResponse;

// Each test calls a resolver through root() and, in most cases, runs the same domain function
// directly with a newly made environment, so the expected value is the domain's own answer rather
// than a copy kept here. SetUp builds the environments first and the resolver from them, and row()
// reads back what a mutation stored.
class ResolverDbTest : public domain_test::DomainTest {
 protected:
  void SetUp() override {
    DomainTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the environments would be built with no database behind them.
    if (IsSkipped() || HasFatalFailure()) return;
    staffEnv_.emplace(staffEnvironment());
    attendanceEnv_.emplace(attendanceEnvironment());
    root_ = std::make_unique<resolver::Resolver>(*staffEnv_, *attendanceEnv_);
  }

  // Valid only once SetUp has run to its end; before that root_ is null.
  resolver::Resolver& root() { return *root_; }
  const graph::runtime::FieldContext ctx;

  // `columns` is pasted into the SQL as an argument list. CONCAT_WS leaves out NULL columns, so a
  // NULL shortens the text instead of leaving an empty slot. There is no WHERE, so callers count
  // on the table holding a single row. A failed query is recorded but does not stop the test, and
  // "<no row>" comes back.
  std::string row(const std::string& columns) {
    std::optional<std::string> v;
    errors::Error err = pool().queryRow("SELECT CONCAT_WS('|', " + columns + ") FROM t_transaction").scan(&v);
    EXPECT_TRUE(err.ok()) << err.message();
    return v.value_or("<no row>");
  }

 private:
  std::optional<staff::Environment> staffEnv_;
  std::optional<transabsensi::Environment> attendanceEnv_;
  // Declared after the environments so that it is destroyed before them.
  std::unique_ptr<resolver::Resolver> root_;
};

TEST_F(ResolverDbTest, LoginAttendanceGetsTheEmailThenTheIdentifier) {
  executable::ResolverResult<executable::StaffRef> got =
      root().Mutation()->LoginAttendance(ctx, "andi@example.com", "google-andi-0001");
  ASSERT_FALSE(got.failed());
  ASSERT_NE(got.value, nullptr);
  // The same clock gives the same token: a direct call in the same order gives the same record.
  errors::Result<std::optional<Staff>> direct =
      staff::LoginAttendance("andi@example.com", "google-andi-0001", staffEnvironment());
  ASSERT_TRUE(direct.err.ok()) << direct.err.message();
  EXPECT_EQ(*got.value, *direct.value);
  EXPECT_EQ(got.value->StaffID, "S1");
  EXPECT_TRUE(got.value->Token.has_value());

  // In the other order nobody matches, and the error comes back unchanged.
  executable::ResolverResult<executable::StaffRef> swapped =
      root().Mutation()->LoginAttendance(ctx, "google-andi-0001", "andi@example.com");
  errors::Result<std::optional<Staff>> directSwapped =
      staff::LoginAttendance("google-andi-0001", "andi@example.com", staffEnvironment());
  // Must stop the test here, since front() on an empty list is undefined.
  ASSERT_TRUE(swapped.failed());
  ASSERT_TRUE(directSwapped.err);
  EXPECT_EQ(std::get<errors::Error>(swapped.errors.front()), directSwapped.err);
}

TEST_F(ResolverDbTest, QueryCheckDistanceGetsTheFourValuesInOrder) {
  executable::ResolverResult<executable::TransAbsensiCheckDistanceResponseRef> got =
      root().Query()->QueryCheckDistance(ctx, "S1", "C1", "-6.180000", "50.000000");
  ASSERT_FALSE(got.failed());
  ASSERT_NE(got.value, nullptr);
  errors::Result<std::optional<TransAbsensiCheckDistanceResponse>> direct =
      transabsensi::CheckDistance("S1", "C1", "-6.180000", "50.000000", attendanceEnvironment());
  ASSERT_TRUE(direct.err.ok()) << direct.err.message();
  EXPECT_EQ(*got.value, *direct.value);
  // Latitude and longitude swapped measure another distance.
  errors::Result<std::optional<TransAbsensiCheckDistanceResponse>> swapped =
      transabsensi::CheckDistance("S1", "C1", "50.000000", "-6.180000", attendanceEnvironment());
  ASSERT_TRUE(swapped.err.ok()) << swapped.err.message();
  EXPECT_NE(got.value->CurrentDistance, swapped.value->CurrentDistance);

  // An unknown company: the operation's error, unchanged.
  executable::ResolverResult<executable::TransAbsensiCheckDistanceResponseRef> unknown =
      root().Query()->QueryCheckDistance(ctx, "S1", "C9", "-6.18", "106.83");
  ASSERT_EQ(unknown.errors.size(), 1u);
  EXPECT_EQ(std::get<errors::Error>(unknown.errors.front()).message(), "sql: no rows in result set");
  EXPECT_EQ(unknown.value, nullptr);
}

TEST_F(ResolverDbTest, MutationClockInAttendanceGetsTheEightValuesInOrder) {
  // Stores the same token that the call below passes as its seventh value.
  sql("UPDATE m_staff SET M_StaffToken = 'tok-1' WHERE M_StaffID = 'S1'");
  executable::ResolverResult<executable::TransAbsensiResponseRef> got = root().Mutation()->MutationClockInAttendance(
      ctx, "S1", "C1", "-6.111", "106.222", "33.5", "data:image/jpeg;base64,QUJD", "tok-1", "TRUE");
  ASSERT_FALSE(got.failed());
  ASSERT_NE(got.value, nullptr);
  EXPECT_EQ(got.value->Status, "OK");
  // The values differ from each other, so a mix-up shows in the joined text: swapped coordinates
  // would read "S1|C1|106.222|-6.111|...". The distance is stored as passed, 33.5.
  EXPECT_EQ(row("T_TransactionM_StaffID, T_TransactionM_CompanyID, T_TransactionCurrentLatitude, "
                "T_TransactionCurrentLongitude, T_TransactionCurrentDistance, T_TransactionFileName"),
            "S1|C1|-6.111|106.222|33.5|clockin_ab12_2024-01-20_14_03_09.jpg");
  // The folder 202401 is the year and month of the 2024-01-20 in the file name.
  EXPECT_TRUE(std::filesystem::exists(text.at("document") +
                                      "selfie_attachment/202401/clockin_ab12_2024-01-20_14_03_09.jpg"));
}

TEST_F(ResolverDbTest, AbsentSelfieReachesTheClockInAsEmptyText) {
  sql("UPDATE m_staff SET M_StaffToken = 'tok-1' WHERE M_StaffID = 'S1'");
  // Asked for a selfie without one: the clock-in's answer to an empty photo text.
  executable::ResolverResult<executable::TransAbsensiResponseRef> got =
      root().Mutation()->MutationClockInAttendance(ctx, "S1", "C1", "1", "2", "3", std::nullopt, "tok-1", "TRUE");
  errors::Result<std::optional<TransAbsensiResponse>> direct =
      transabsensi::ClockInAbsensi("S1", "C1", "1", "2", "3", "", "tok-1", "TRUE", attendanceEnvironment());
  // The refusal arrives as an ordinary response value, not as an error.
  ASSERT_FALSE(got.failed());
  ASSERT_TRUE(direct.err.ok());
  ASSERT_NE(got.value, nullptr);
  EXPECT_EQ(*got.value, *direct.value);
  // Counted after both the resolver call and the direct call, so it shows that neither stored a
  // row.
  EXPECT_EQ(transactionCount(), "0");

  // Without a selfie asked for, it clocks in.
  got = root().Mutation()->MutationClockInAttendance(ctx, "S1", "C1", "1", "2", "3", std::nullopt, "tok-1", "FALSE");
  ASSERT_FALSE(got.failed());
  EXPECT_EQ(got.value->Status, "OK");
  // Empty text still proves that a row exists, because a missing one would read "<no row>". A NULL
  // file name would also read as empty here.
  EXPECT_EQ(row("T_TransactionFileName"), "");
}

TEST_F(ResolverDbTest, EndToEndThroughTheExecutableSchema) {
  // The fixture's unique_ptr keeps ownership, so the shared_ptr gets a deleter that does nothing;
  // the default one would delete the resolver a second time.
  auto schema = executable::NewExecutableSchema(
      {.resolvers = std::shared_ptr<resolver::Resolver>(&root(), [](resolver::Resolver*) {})});
  // Hides the fixture's pool() by name within this test.
  concurrency::WorkerPool pool(4);
  EXPECT_EQ(layer_test::execute(*schema, R"(mutation {
      loginAttendance(email: "dewi@example.com", id_google_sign_in: "google-dewi-0002") {
        staff_id name phone_number company_name is_login } })"),
            R"({"data":{"loginAttendance":{"staff_id":"S2","name":"Dewi Lestari","phone_number":null,)"
            R"("company_name":"PT Sinar Absensi","is_login":"Y"}}})");
  // Both aliases select the same field, and the error path uses the alias "b". That one failure
  // turns the whole of data into null, so the result of "a" is lost too, as GraphQL requires when
  // a non-null root field fails.
  EXPECT_EQ(layer_test::execute(*schema, R"({
      a: queryCheckDistance(M_StaffID: "S1", M_CompanyID: "C1", CurrentLatitude: "-6.175392",
                            CurrentLongitude: "106.827153") { status selfie unit }
      b: queryCheckDistance(M_StaffID: "S1", M_CompanyID: "C2", CurrentLatitude: "0", CurrentLongitude: "0") {
         status } })",
                                {.pool = &pool}),
            R"({"errors":[{"message":"sql: no rows in result set","path":["b"]}],"data":null})");
}

}  // namespace
