// Result objects: Staff, TransAbsensiResponse and TransAbsensiCheckDistanceResponse written
// field by field, string escaping, the [Staff!]! list and its tasks, and null propagation
// from object fields.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "graph/executable/executable_schema.h"
#include "graph/runtime/errors.h"
#include "layer_support.h"
#include "support/log_capture.h"

namespace {

using namespace layer_test;

// The order matters: fields are written in selection order, so the expected texts of the two tests
// using this list follow it name by name.
constexpr const char* kAllStaffFields =
    "staff_id nip name email phone_number company_id company_name is_active is_login token expired "
    "id_google_sign_in display_name_google_sign_in created_at last_updated_at";

// Wraps a selection in a loginAttendance mutation, so login("phone_number token") asks for those
// two fields. The field's type does not allow null, which is why a lost record shows up as
// "data":null in the tests below.
std::string login(const std::string& selection) {
  return R"(mutation { loginAttendance(email: "e", id_google_sign_in: "g") { )" + selection + " } }";
}

// GoogleTest builds a new fixture for each test, so a resolver function replaced in one test does
// not carry over to the next.
class ObjectsTest : public ::testing::Test {
 protected:
  // The record is captured by value, as the lambda outlives this call, and each resolver call
  // returns its own copy of it.
  void returnStaff(model::Staff s) {
    fake->login = [s](auto&) { return ResolverResult<StaffRef>(std::make_shared<const model::Staff>(s)); };
  }

  // Declared before the schema because the schema's initializer uses it. Tests change its
  // functions after the schema is built, and the schema sees the change since both refer to the
  // same object.
  std::shared_ptr<FakeResolvers> fake = std::make_shared<FakeResolvers>();
  std::unique_ptr<executable::executableSchema> schema = executable::NewExecutableSchema({.resolvers = fake});
};

TEST_F(ObjectsTest, StaffFieldsAreWrittenInSelectionOrder) {
  // Adjacent raw strings join into one text, so the comparison is exact: field order, commas and
  // the lack of spaces all count.
  EXPECT_EQ(execute(*schema, login(kAllStaffFields)),
            R"({"data":{"loginAttendance":{"staff_id":"S1","nip":"AB12","name":"Andi Wijaya",)"
            R"("email":"andi@example.com","phone_number":"081234567890","company_id":"C1",)"
            R"("company_name":"PT Sinar Absensi","is_active":"Y","is_login":"Y","token":"tok",)"
            R"("expired":"2024-02-01","id_google_sign_in":"google-andi-0001","display_name_google_sign_in":"Andi",)"
            R"("created_at":"2024-01-02 08:00:00","last_updated_at":"2024-01-15 09:30:00"}}})");
}

TEST_F(ObjectsTest, EmptyRecordGivesEmptyTextsAndNulls) {
  // A default record separates the two kinds of field. The six required texts, such as staff_id
  // and nip, come out as "", while the nine optional ones, such as phone_number and token, come
  // out as null.
  returnStaff(model::Staff{});
  EXPECT_EQ(execute(*schema, login(kAllStaffFields)),
            R"({"data":{"loginAttendance":{"staff_id":"","nip":"","name":"","email":"","phone_number":null,)"
            R"("company_id":"","company_name":null,"is_active":null,"is_login":null,"token":null,"expired":null,)"
            R"("id_google_sign_in":"","display_name_google_sign_in":null,"created_at":null,"last_updated_at":null}}})");
}

TEST_F(ObjectsTest, OptionalTextAbsentIsNullAndEmptyIsEmpty) {
  model::Staff s = fullStaff();
  // Present but empty, against reset on the next line: the first must be written as "" and the
  // second as null.
  s.PhoneNumber = "";
  s.Token.reset();
  returnStaff(s);
  EXPECT_EQ(execute(*schema, login("phone_number token")),
            R"({"data":{"loginAttendance":{"phone_number":"","token":null}}})");
}

TEST_F(ObjectsTest, TextsAreEscapedOnlyWhereJsonRequires) {
  model::Staff s = fullStaff();
  s.Name = std::string("Tab\there\x01 \"q\" back\\slash\nline\r\x7f");
  // Non-ASCII text stays raw UTF-8. The last three bytes are U+2028, a line separator that JSON
  // allows unescaped inside a string.
  s.CompanyName = "Perusahaan Ñandú 東京 \xe2\x80\xa8";
  // Digits only, with leading zeros, to show that an ID remains a quoted text and is not turned
  // into the number 123.
  s.StaffID = "00123";
  // Bytes ff and fe cannot occur in UTF-8, and the writer passes them through unchanged. The
  // second hex escape ends before the letter u, which is not a hex digit.
  s.Nip = std::string("bad\xff\xfeutf8");
  returnStaff(s);
  EXPECT_EQ(execute(*schema, login("name company_name staff_id nip")),
            "{\"data\":{\"loginAttendance\":{\"name\":\"Tab\\there\\u0001 \\\"q\\\" back\\\\slash\\nline\\r\x7f\","
            "\"company_name\":\"Perusahaan Ñandú 東京 \xe2\x80\xa8\",\"staff_id\":\"00123\","
            "\"nip\":\"bad\xff\xfeutf8\"}}}");
}

TEST_F(ObjectsTest, TypenameAliasesAndFragments) {
  struct Case {
    const char* query;
    const char* expected;
  };
  // In the fragment case status comes first, the inline fragment adds unit and selfie but not
  // status again, and More adds max_distance but not unit again: status, unit, selfie,
  // max_distance. Selecting name as first and second does write it twice, because the response
  // keys differ. In the last case @skip drops name and @include with $no false drops nip.
  const Case cases[] = {
      {R"({ queryCheckDistance(M_StaffID: "", M_CompanyID: "", CurrentLatitude: "", CurrentLongitude: "") {
            __typename unit } })",
       R"({"data":{"queryCheckDistance":{"__typename":"TransAbsensiCheckDistanceResponse","unit":"m"}}})"},
      {R"(mutation { mutationClockInAttendance(T_TransactionM_StaffID: "", T_TransactionM_CompanyID: "",
            T_TransactionCurrentLatitude: "", T_TransactionCurrentLongitude: "", T_TransactionCurrentDistance: "",
            token: "", isSelfie: "") { t: __typename status message } })",
       R"({"data":{"mutationClockInAttendance":{"t":"TransAbsensiResponse","status":"OK",)"
       R"("message":"Proses Absensi Masuk Berhasil"}}})"},
      {R"(mutation { loginAttendance(email: "e", id_google_sign_in: "g") { first: name __typename second: name } })",
       R"({"data":{"loginAttendance":{"first":"Andi Wijaya","__typename":"Staff","second":"Andi Wijaya"}}})"},
      // A field selected directly and again in a fragment is written once, where it first appears.
      {R"({ queryCheckDistance(M_StaffID: "", M_CompanyID: "", CurrentLatitude: "", CurrentLongitude: "") {
            status ... on TransAbsensiCheckDistanceResponse { unit status selfie } ...More } }
          fragment More on TransAbsensiCheckDistanceResponse { max_distance unit })",
       R"({"data":{"queryCheckDistance":{"status":"OK","unit":"m","selfie":"FALSE","max_distance":"100"}}})"},
      {R"(mutation($no: Boolean!) { loginAttendance(email: "e", id_google_sign_in: "g") {
            name @skip(if: true) nip @include(if: $no) staff_id } })",
       R"({"data":{"loginAttendance":{"staff_id":"S1"}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The same variables go to each case although just the last declares $no, so the others also
    // run with a variable they do not declare.
    EXPECT_EQ(execute(*schema, c.query, {.variables = R"({"no": false})"}), c.expected);
  }
}

// ---- Null propagation -------------------------------------------------------------------------

TEST_F(ObjectsTest, NullsInObjectFieldsPropagateToTheNearestNullable) {
  // A field middleware decides per field what happens to its value.
  auto middlewareFor = [](std::string field, std::function<rt::Resolved(const rt::FieldContext&)> outcome) {
    // Field name and outcome are captured by value because the returned middleware outlives this
    // call.
    return rt::FieldMiddleware([field, outcome](const rt::FieldContext& ctx, rt::ResolverFn next) {
      // The object is checked along with the name, so the root field and its record pass through
      // untouched and a single Staff field is affected.
      if (ctx.object == "Staff" && ctx.field->name == field) return outcome(ctx);
      return next(ctx);
    });
  };
  // Returns neither a value nor an error, so the field's own type decides: a nullable field
  // becomes null silently, a non-null one reports "must not be null".
  auto swallow = [](const rt::FieldContext&) { return rt::Resolved(); };
  // Returns an error and no value. That error is the one reported; no "must not be null" is added
  // for the missing value.
  auto refuse = [](const rt::FieldContext&) { return rt::Resolved(rt::ResultRef(), errors::Error("hidden")); };
  // The return type is spelled out because a lambda that only throws would be deduced as void and
  // would not fit the outcome type.
  auto fault = [](const rt::FieldContext&) -> rt::Resolved { throw rt::Fault("field fault"); };
  struct Case {
    const char* name;
    rt::FieldMiddleware middleware;
    const char* expected;
  };
  // Each outcome is tried on a nullable and on a non-null field. For name without a value, the
  // Staff object cannot hold the null and neither can loginAttendance, so it rises to data. For
  // phone_number it stops at the field, and name and staff_id are still written.
  const Case cases[] = {
      {"a non-null field without a value", middlewareFor("name", swallow),
       R"({"errors":[{"message":"must not be null","path":["loginAttendance","name"]}],"data":null})"},
      {"a nullable field without a value", middlewareFor("phone_number", swallow),
       R"({"data":{"loginAttendance":{"name":"Andi Wijaya","phone_number":null,"staff_id":"S1"}}})"},
      {"an error on a non-null field", middlewareFor("staff_id", refuse),
       R"({"errors":[{"message":"hidden","path":["loginAttendance","staff_id"]}],"data":null})"},
      {"an error on a nullable field", middlewareFor("phone_number", refuse),
       R"({"errors":[{"message":"hidden","path":["loginAttendance","phone_number"]}],)"
       R"("data":{"loginAttendance":{"name":"Andi Wijaya","phone_number":null,"staff_id":"S1"}}})"},
      {"a fault on a nullable field", middlewareFor("phone_number", fault),
       R"({"errors":[{"message":"internal system error","path":["loginAttendance","phone_number"]}],)"
       R"("data":{"loginAttendance":{"name":"Andi Wijaya","phone_number":null,"staff_id":"S1"}}})"},
      {"a fault on a non-null field", middlewareFor("name", fault),
       R"({"errors":[{"message":"internal system error","path":["loginAttendance","name"]}],"data":null})"},
  };
  // Installed before the loop so that it collects the entries of all the cases.
  testing_support::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(execute(*schema, login("name phone_number staff_id"), {.fieldMiddleware = c.middleware}), c.expected);
  }
  // Two of the six cases throw. The refused and swallowed values add no entry, since those are
  // ordinary outcomes.
  EXPECT_EQ(log.entries().size(), 2u) << "one entry per fault";
}

TEST_F(ObjectsTest, NullRecordOfEachObjectType) {
  // A null record without an error, as opposed to a middleware that drops the value: the message
  // differs from "must not be null".
  fake->login = [](auto&) { return ResolverResult<StaffRef>(nullptr); };
  fake->clockIn = [](auto&) { return ResolverResult<TransAbsensiResponseRef>(nullptr); };
  fake->checkDistance = [](auto&) { return ResolverResult<TransAbsensiCheckDistanceResponseRef>(nullptr); };
  const std::string notAllowed = "the requested element is null which the schema does not allow";
  // Both root fields of the mutation run and report, although the null of a already settles that
  // data is null. The errors come in document order and carry the aliases.
  EXPECT_EQ(execute(*schema, R"(mutation {
      a: loginAttendance(email: "e", id_google_sign_in: "g") { name }
      b: mutationClockInAttendance(T_TransactionM_StaffID: "", T_TransactionM_CompanyID: "",
         T_TransactionCurrentLatitude: "", T_TransactionCurrentLongitude: "", T_TransactionCurrentDistance: "",
         token: "", isSelfie: "") { status } })"),
            R"({"errors":[{"message":")" + notAllowed + R"(","path":["a"]},{"message":")" + notAllowed +
                R"(","path":["b"]}],"data":null})");
  EXPECT_EQ(execute(*schema, R"({ c: queryCheckDistance(M_StaffID: "", M_CompanyID: "", CurrentLatitude: "",
                                  CurrentLongitude: "") { unit } })"),
            R"({"errors":[{"message":")" + notAllowed + R"(","path":["c"]}],"data":null})");
}

TEST_F(ObjectsTest, UnknownFieldInAnObjectIsAFaultOfItsRootField) {
  // Only a document that skipped validation gets here.
  testing_support::LogCapture log;
  // The path ends at loginAttendance and does not name bogus, and the valid field name is lost as
  // well: the fault takes the whole object with it.
  EXPECT_EQ(execute(*schema, login("name bogus"), {.validate = false}),
            R"({"errors":[{"message":"internal system error","path":["loginAttendance"]}],"data":null})");
  // Stops the test when there is no entry, so that indexing the first line below is valid.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("unknown field \"bogus\"\n\n")) << log.lines()[0];
}

// ---- Lists ------------------------------------------------------------------------------------

std::vector<StaffRef> staffNamed(std::initializer_list<const char*> names) {
  // Full records that differ only in their name, so an expected text can tell the elements apart
  // while other fields keep the standard values.
  std::vector<StaffRef> out;
  for (const char* n : names) {
    model::Staff s = fullStaff();
    s.Name = n;
    out.push_back(std::make_shared<const model::Staff>(std::move(s)));
  }
  return out;
}

TEST_F(ObjectsTest, ListOfThreeIsWrittenOneTaskPerElement) {
  // More workers than the three elements, so there is room for all of them to be written at once.
  concurrency::WorkerPool pool(4);
  Latch allThree(3);  // every element waits until all three are being written at once
  std::mutex mu;
  std::vector<std::string> paths;
  std::set<std::thread::id> threads;
  bool overlapped = true;
  // Runs on several threads at once, so the variables it captures by reference are changed only
  // under mu.
  rt::FieldMiddleware watching = [&](const rt::FieldContext& ctx, rt::ResolverFn next) {
    if (ctx.object == "Staff" && ctx.field->name == "name") {
      // The wait comes before the lock. Were the mutex taken first, the first element would wait
      // while holding it, the others could not arrive, and the latch would not fill.
      const bool together = allThree.arriveAndWait();
      std::lock_guard lock(mu);
      overlapped &= together;
      threads.insert(std::this_thread::get_id());
      std::string path;
      // Joins the path into one text, for example staffListBySearch/1/name/ for the second
      // element.
      for (const rt::PathElement& e : ctx.path()) path += (e.isIndex() ? std::to_string(e.index()) : e.name()) + "/";
      paths.push_back(path);
      // The context around a field of a list element is the element's own: its kind is Index and
      // its result holds that element's record.
      const rt::FieldContext* element = ctx.parent();
      EXPECT_TRUE(element != nullptr && element->kind() == rt::FieldContext::Kind::Index);
      EXPECT_TRUE(element != nullptr && element->result.get<StaffRef>() != nullptr);
    }
    return next(ctx);
  };
  fake->staffList = [](auto&) { return ResolverResult<std::vector<StaffRef>>(staffNamed({"A", "B", "C"})); };
  // The JSON keeps the order of the list, whichever task finishes first.
  EXPECT_EQ(execute(*schema, "{ staffListBySearch { name } }", {.pool = &pool, .fieldMiddleware = watching}),
            R"({"data":{"staffListBySearch":[{"name":"A"},{"name":"B"},{"name":"C"}]}})");
  EXPECT_TRUE(overlapped) << "the three elements were not written at the same time";
  // Follows from the overlap: three tasks that are blocked at the same moment cannot share a
  // thread.
  EXPECT_EQ(threads.size(), 3u);
  // The tasks record their paths in no fixed order, so the paths are sorted before they are
  // compared.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"staffListBySearch/0/name/", "staffListBySearch/1/name/",
                                             "staffListBySearch/2/name/"}));
}

TEST_F(ObjectsTest, ListOfOneIsWrittenInTheCallingTask) {
  concurrency::WorkerPool pool(4);
  std::vector<std::thread::id> threads;
  rt::FieldMiddleware watching = [&](const rt::FieldContext& ctx, rt::ResolverFn next) {
    // Entered once for name and once for nip. No lock is used because the test expects both on its
    // own thread.
    if (ctx.object == "Staff") threads.push_back(std::this_thread::get_id());
    return next(ctx);
  };
  fake->staffList = [](auto&) { return ResolverResult<std::vector<StaffRef>>(staffNamed({"Only"})); };
  EXPECT_EQ(execute(*schema, "{ staffListBySearch { name nip } }", {.pool = &pool, .fieldMiddleware = watching}),
            R"({"data":{"staffListBySearch":[{"name":"Only","nip":"AB12"}]}})");
  // Two entries, both the test's own thread: with a single element the pool is not used, although
  // one is given.
  EXPECT_EQ(threads, (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
}

TEST_F(ObjectsTest, ListsGiveTheSameTextWithAndWithoutThePool) {
  concurrency::WorkerPool pool(4);
  // Just calls next, so the third run below differs from the second by nothing but the presence of
  // a middleware.
  rt::FieldMiddleware passing = [](const rt::FieldContext& ctx, rt::ResolverFn next) { return next(ctx); };
  // Five elements against a pool of four, so the list is longer than the pool is wide.
  fake->staffList = [](auto&) { return ResolverResult<std::vector<StaffRef>>(staffNamed({"A", "B", "C", "D", "E"})); };
  const std::string query = "{ staffListBySearch { __typename name staff_id phone_number } }";
  // The run without pool and middleware is the reference for the two others.
  const std::string plain = execute(*schema, query);
  EXPECT_EQ(execute(*schema, query, {.pool = &pool}), plain);
  EXPECT_EQ(execute(*schema, query, {.pool = &pool, .fieldMiddleware = passing}), plain);
  // Checks that the reference is a real list, since three equal error texts would satisfy the
  // comparisons above. The first 48 characters reach into the first "Staff".
  EXPECT_EQ(plain.substr(0, 48), R"({"data":{"staffListBySearch":[{"__typename":"Sta)");
}

TEST_F(ObjectsTest, NullFieldInOneElementNullsTheWholeList) {
  rt::FieldMiddleware dropping = [](const rt::FieldContext& ctx, rt::ResolverFn next) {
    const rt::FieldContext* element = ctx.parent();
    // Drops the name of the second element only. The null check comes first because a context need
    // not have a parent.
    if (ctx.object == "Staff" && element != nullptr && element->index() == 1) return rt::Resolved();
    return next(ctx);
  };
  fake->staffList = [](auto&) { return ResolverResult<std::vector<StaffRef>>(staffNamed({"A", "B", "C"})); };
  // The null climbs step by step: name is non-null, so element 1 is lost; elements are non-null,
  // so the list is lost; the list is non-null, so data becomes null. The path shows the element as
  // the number 1, not as a text.
  EXPECT_EQ(execute(*schema, "{ staffListBySearch { name } }", {.fieldMiddleware = dropping}),
            R"({"errors":[{"message":"must not be null","path":["staffListBySearch",1,"name"]}],"data":null})");
}

TEST_F(ObjectsTest, FaultEscapingAnElementEmptiesTheList) {
  // Only a document that skipped validation gets here: the element's object meets a field
  // it does not know.
  testing_support::LogCapture log;
  fake->staffList = [](auto&) { return ResolverResult<std::vector<StaffRef>>(staffNamed({"A", "B"})); };
  // Unlike a null field, which empties data, a fault that leaves an element yields an empty list
  // and data stays. Both elements are still tried, which gives one error for index 0 and one for
  // index 1.
  EXPECT_EQ(execute(*schema, "{ staffListBySearch { name bogus } }", {.validate = false}),
            R"({"errors":[{"message":"internal system error","path":["staffListBySearch",0]},)"
            R"({"message":"internal system error","path":["staffListBySearch",1]}],"data":{"staffListBySearch":[]}})");
  // Each of the two element faults is logged on its own, even though the client sees the same
  // message for both.
  EXPECT_EQ(log.entries().size(), 2u);
}

}  // namespace
