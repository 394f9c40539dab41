// Operation execution: the handlers by operation kind, the root dispatch of Query and
// Mutation, which root fields run where and when, and null data from a failing root field.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "graph/executable/executable_schema.h"
#include "graph/executable/execution.h"
#include "graph/runtime/errors.h"
#include "layer_support.h"
#include "support/log_capture.h"

namespace {

using namespace layer_test;

// The two constants belong together: the response writes fields in selection order, so a change to
// the names or their order here needs the same change in kDistanceJson.
constexpr const char* kDistanceFields = "status message selfie max_distance current_distance unit";
constexpr const char* kDistanceJson =
    R"({"status":"OK","message":"Masih dalam jarak absensi","selfie":"FALSE","max_distance":"100",)"
    R"("current_distance":"12.5","unit":"m"})";

// The alias names the field in the response, while the company shows up in the recorded call:
// company "C1" is recorded as QueryCheckDistance(S1|C1|-6.1|106.8). Tests that run several checks
// tell them apart by these two.
std::string checkDistance(const std::string& alias, const std::string& company) {
  return alias + ": queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: \"" + company +
         "\", CurrentLatitude: \"-6.1\", CurrentLongitude: \"106.8\") { " + kDistanceFields + " }";
}

// GoogleTest builds a new fixture object for each test, so recorded calls and counters start
// afresh. The schema's initialiser uses fake, which must therefore be declared first.
class ExecutionTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeResolvers> fake = std::make_shared<FakeResolvers>();
  std::unique_ptr<executable::executableSchema> schema = executable::NewExecutableSchema({.resolvers = fake});
};

TEST_F(ExecutionTest, TypenameNamesTheRootObject) {
  // The cases cover both root types, two aliases of the same field, and a field reached through an
  // inline fragment.
  struct Case {
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      {"{ __typename }", R"({"data":{"__typename":"Query"}})"},
      {"mutation { __typename }", R"({"data":{"__typename":"Mutation"}})"},
      {"{ a: __typename b: __typename }", R"({"data":{"a":"Query","b":"Query"}})"},
      {"mutation M { ... on Mutation { t: __typename } }", R"({"data":{"t":"Mutation"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(execute(*schema, c.query), c.expected);
  }
  // __typename is answered from the schema alone: no resolver is called, and no root resolver
  // object is even made.
  EXPECT_TRUE(fake->calls().empty());
  EXPECT_EQ(fake->queryResolversMade() + fake->mutationResolversMade(), 0);
}

TEST_F(ExecutionTest, AliasedDistanceChecksRunConcurrentlyAndKeepSelectionOrder) {
  concurrency::WorkerPool pool(4);
  Latch both(2);  // each call returns only once the other one is running too
  // Starts true and is cleared when a wait on the latch runs out. It is atomic because both
  // resolver threads may write it.
  std::atomic<bool> overlapped{true};
  fake->checkDistance = [&](const rt::FieldContext&) {
    if (!both.arriveAndWait()) overlapped = false;
    return ResolverResult<TransAbsensiCheckDistanceResponseRef>(
        std::make_shared<const model::TransAbsensiCheckDistanceResponse>(inRange()));
  };
  // __typename stands between the two checks, so the expected text also shows that a field
  // finished early keeps its place.
  EXPECT_EQ(execute(*schema, "{ " + checkDistance("first", "C1") + " __typename " + checkDistance("second", "C2") + " }",
                    {.pool = &pool}),
            std::string(R"({"data":{"first":)") + kDistanceJson + R"(,"__typename":"Query","second":)" +
                kDistanceJson + "}}");
  EXPECT_TRUE(overlapped) << "the two resolver calls never ran at the same time";
  // The two calls may be recorded in either order, so they are sorted before the comparison.
  std::vector<std::string> calls = fake->calls();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"QueryCheckDistance(S1|C1|-6.1|106.8)",
                                             "QueryCheckDistance(S1|C2|-6.1|106.8)"}));
  // The first call holds its thread inside the latch until the second arrives, so the second needs
  // another thread: exactly two different ids are expected.
  const std::vector<std::thread::id> threads = fake->threads();
  // Which thread runs which field is the pool's choice: the calling one may take either.
  EXPECT_EQ(std::set<std::thread::id>(threads.begin(), threads.end()).size(), 2u);
  // Two resolver fields make two root resolvers; __typename adds none.
  EXPECT_EQ(fake->queryResolversMade(), 2) << "the root is asked anew for every root field";
}

// The root fields of the operation that `ctx` belongs to whose sub-selections still keep
// what was collected from them.
std::size_t rootFieldsKeepingCollections(const rt::OperationContext& op) {
  std::size_t n = 0;
  // Collects the root level again from the operation's own selections and asks each field whether
  // its sub-selection still has a cached collection.
  for (const rt::CollectedField& f : rt::collectFields(op, op.selections(), executable::queryImplementors)) {
    if (f.selections.hasCachedCollection()) ++n;
  }
  return n;
}

TEST_F(ExecutionTest, ARootFieldWrittenWholeKeepsNothingCollectedBelowIt) {
  // One field at a time (no pool): when a resolver runs, every earlier root field is written.
  std::size_t kept = 0;
  // Plain variables are enough here: without a pool, the resolvers run one after another on this
  // thread.
  int calls = 0;
  fake->checkDistance = [&](const rt::FieldContext& ctx) {
    // Keeps the highest count seen over the calls, so one leftover at any step shows at the end.
    // The count also takes in the field being resolved and those still to come, so for them too
    // nothing may be collected before their resolver returns.
    kept = std::max(kept, rootFieldsKeepingCollections(ctx.operation()));
    ++calls;
    return ResolverResult<TransAbsensiCheckDistanceResponseRef>(
        std::make_shared<const model::TransAbsensiCheckDistanceResponse>(inRange()));
  };
  std::string query = "{";
  std::string want = R"({"data":{)";
  // Builds the query and its expected answer side by side with aliases a0 to a49; every entry but
  // the first is preceded by a comma.
  for (int i = 0; i < 50; ++i) {
    query += " " + checkDistance("a" + std::to_string(i), "C1");
    want += (i == 0 ? "" : ",") + std::string("\"a") + std::to_string(i) + "\":" + kDistanceJson;
  }
  query += " }";
  want += "}}";
  // The operation is driven by hand instead of through execute(), because its selections are
  // examined again after the response is written.
  Operation op(schema->Schema(), query, {});
  rt::ResponseHandler handler = schema->Exec(op.ctx());
  EXPECT_EQ(op.call(handler), want);
  EXPECT_EQ(calls, 50);
  EXPECT_EQ(kept, 0u) << "root fields written earlier still hold their collected fields";
  // The last field is written after the last resolver call, so the check inside the resolver
  // cannot see it; this one does.
  EXPECT_EQ(rootFieldsKeepingCollections(op.op()), 0u);
}

// A pool is offered, but with a single resolver field there is nothing to run beside it, so the
// work stays on the calling thread.
TEST_F(ExecutionTest, OneResolverFieldRunsInTheCallingTask) {
  concurrency::WorkerPool pool(2);
  EXPECT_EQ(execute(*schema, "{ __typename " + checkDistance("only", "C1") + " }", {.pool = &pool}),
            std::string(R"({"data":{"__typename":"Query","only":)") + kDistanceJson + "}}");
  // Comparing with a one-element list checks two things at once: one resolver call was made, and
  // it was made on this thread.
  EXPECT_EQ(fake->threads(), std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(ExecutionTest, MutationFieldsRunOneAfterAnotherInTheCallingTask) {
  concurrency::WorkerPool pool(4);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // fetch_add gives the value before the addition: 0 when no other resolver is inside, 1 or more
  // when two overlap. The yield gives another thread a chance to enter in between.
  auto guard = [&] {
    if (running.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    running.fetch_sub(1);
  };
  fake->login = [&](const rt::FieldContext&) {
    guard();
    return ResolverResult<StaffRef>(std::make_shared<const model::Staff>(fullStaff()));
  };
  fake->clockIn = [&](const rt::FieldContext&) {
    guard();
    return ResolverResult<TransAbsensiResponseRef>(
        std::make_shared<const model::TransAbsensiResponse>(clockedIn()));
  };
  const std::string query = R"(mutation {
    a: loginAttendance(email: "a@x", id_google_sign_in: "g-a") { staff_id }
    b: mutationClockInAttendance(T_TransactionM_StaffID: "S1", T_TransactionM_CompanyID: "C1",
         T_TransactionCurrentLatitude: "1", T_TransactionCurrentLongitude: "2", T_TransactionCurrentDistance: "3",
         token: "t", isSelfie: "FALSE") { status }
    c: loginAttendance(email: "c@x", id_google_sign_in: "g-c") { nip }
    __typename
  })";
  EXPECT_EQ(execute(*schema, query, {.pool = &pool}),
            R"({"data":{"a":{"staff_id":"S1"},"b":{"status":"OK"},"c":{"nip":"AB12"},"__typename":"Mutation"}})");
  EXPECT_EQ(fake->calls(), (std::vector<std::string>{"LoginAttendance(a@x|g-a)",
                                                     "MutationClockInAttendance(S1|C1|1|2|3|<none>|t|FALSE)",
                                                     "LoginAttendance(c@x|g-c)"}));
  EXPECT_FALSE(overlapped);
  // The overlap check alone would pass if the fields ran in turn on different pool threads; this
  // rules that out.
  for (std::thread::id t : fake->threads()) EXPECT_EQ(t, std::this_thread::get_id());
}

TEST_F(ExecutionTest, FailedFirstMutationStillRunsTheSecondAndDataIsNull) {
  // The resolver returns no object together with an error, whose message reaches the client
  // unchanged.
  fake->login = [](const rt::FieldContext&) {
    return ResolverResult<StaffRef>(nullptr, errors::Error("sql: no rows in result set"));
  };
  const std::string query = R"(mutation {
    loginAttendance(email: "a@x", id_google_sign_in: "g") { name }
    mutationClockInAttendance(T_TransactionM_StaffID: "S1", T_TransactionM_CompanyID: "C1",
         T_TransactionCurrentLatitude: "1", T_TransactionCurrentLongitude: "2", T_TransactionCurrentDistance: "3",
         token: "t", isSelfie: "FALSE") { status message }
  })";
  // The failed field cannot be null, so the null moves up and replaces the whole data. The answer
  // of the second mutation is lost with it.
  EXPECT_EQ(execute(*schema, query),
            R"({"errors":[{"message":"sql: no rows in result set","path":["loginAttendance"]}],"data":null})");
  // The second mutation has still run: null data does not mean that the later fields had no
  // effect.
  EXPECT_EQ(fake->calls().size(), 2u);
  EXPECT_EQ(fake->calls().back(), "MutationClockInAttendance(S1|C1|1|2|3|<none>|t|FALSE)");
}

TEST_F(ExecutionTest, NullRootFieldMakesTheDataNullWhileTheOthersRun) {
  concurrency::WorkerPool pool(4);
  // Holds the log for the rest of the test, so the entry written for the fault can be checked
  // below.
  testing_support::LogCapture log;
  // A thrown fault is treated differently from a returned error: the client gets a general
  // message, and the fault's own text goes to the log.
  fake->searchStaff = [](const rt::FieldContext&) -> ResolverResult<StaffRef> {
    throw rt::Fault("search is broken");
  };
  EXPECT_EQ(execute(*schema,
                    "{ " + checkDistance("before", "C1") + R"( searchStaffByEmail(email: "a@x") { name } )" +
                        checkDistance("after", "C2") + " __typename }",
                    {.pool = &pool}),
            R"({"errors":[{"message":"internal system error","path":["searchStaffByEmail"]}],"data":null})");
  // All three resolvers were called, the failing one included; their order is up to the pool,
  // hence the sort.
  std::vector<std::string> calls = fake->calls();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"QueryCheckDistance(S1|C1|-6.1|106.8)",
                                             "QueryCheckDistance(S1|C2|-6.1|106.8)", "SearchStaffByEmail(a@x)"}));
  // An assertion that ends the test, because the next line reads the first entry. lines() has
  // removed the time prefix, so the text begins with the fault's message, followed by an empty
  // line.
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("search is broken\n\n")) << log.lines()[0];
}

TEST_F(ExecutionTest, IntrospectionRootFieldsRunInTheCallingTaskBeforeTheResolvers) {
  concurrency::WorkerPool pool(4);
  std::vector<std::thread::id> rootThreads;
  std::vector<std::string> order;
  // The middleware runs around every root field, on whichever thread runs the field, so the two
  // lists need a lock.
  std::mutex mu;
  rt::RootFieldMiddleware watching = [&](const rt::FieldContext& ctx, rt::RootFieldFn next) {
    {
      // The inner block releases the lock before next() runs the field; holding it longer would
      // make the resolver fields wait for one another.
      std::lock_guard lock(mu);
      order.push_back(std::string(ctx.field->alias));
      // Threads are noted just for __schema and __type; the two distance checks may run on either
      // the calling thread or one of the pool.
      if (ctx.field->name.starts_with("__")) rootThreads.push_back(std::this_thread::get_id());
    }
    return next(ctx);
  };
  // The introspection fields come last in the query, so their running first cannot be put down to
  // document order. The response still lists a, b, s, t.
  EXPECT_EQ(execute(*schema,
                    "{ " + checkDistance("a", "C1") + " " + checkDistance("b", "C2") +
                        R"( s: __schema { queryType { name } } t: __type(name: "Staff") { kind } })",
                    {.pool = &pool, .rootFieldMiddleware = watching}),
            std::string(R"({"data":{"a":)") + kDistanceJson + R"(,"b":)" + kDistanceJson +
                R"(,"s":{"queryType":{"name":"Query"}},"t":{"kind":"OBJECT"}}})");
  // Two entries, one for each introspection field, both with the calling thread's id.
  EXPECT_EQ(rootThreads, (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
  // Must hold before the next line, which takes the first two elements. Only those are compared,
  // since a and b may start in either order.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 2), (std::vector<std::string>{"s", "t"}))
      << "introspection fields are written while the fields are walked, before any resolver runs";
}

TEST_F(ExecutionTest, DeferIsAcceptedAndChangesNothing) {
  struct Case {
    const char* deferred;
    const char* plain;
  };
  // Each pair holds a query with @defer and the same query with the deferred fields written in
  // place: on an inline fragment, at the root and inside introspection, and on a named fragment.
  const Case cases[] = {
      {R"({ queryCheckDistance(M_StaffID: "S1", M_CompanyID: "C1", CurrentLatitude: "1", CurrentLongitude: "2") {
            status ... @defer(label: "later") { message unit } } })",
       R"({ queryCheckDistance(M_StaffID: "S1", M_CompanyID: "C1", CurrentLatitude: "1", CurrentLongitude: "2") {
            status message unit } })"},
      {R"(query { ... @defer { __typename } __schema { queryType { ... @defer { name } } } })",
       R"(query { __typename __schema { queryType { name } } })"},
      {R"(mutation { loginAttendance(email: "e", id_google_sign_in: "g") { ...Who @defer } }
          fragment Who on Staff { staff_id name })",
       R"(mutation { loginAttendance(email: "e", id_google_sign_in: "g") { staff_id name } })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deferred);
    const std::string deferred = execute(*schema, c.deferred);
    // The answer must match that of the plain query byte for byte, in one response.
    EXPECT_EQ(deferred, execute(*schema, c.plain));
    // hasNext marks a response that is delivered in parts, so its absence shows that nothing was
    // put off.
    EXPECT_EQ(deferred.find("hasNext"), std::string::npos);
    // Two queries that failed in the same way would also compare equal; this makes sure that they
    // succeeded.
    EXPECT_EQ(deferred.find("errors"), std::string::npos);
  }
}

TEST_F(ExecutionTest, EveryHandlerAnswersOnceThenNothing) {
  for (const char* query : {"{ __typename }", R"(mutation { loginAttendance(email: "e", id_google_sign_in: "g") { name } })",
                            "subscription { __typename }"}) {
    SCOPED_TRACE(query);
    // Validation is off because it would refuse the subscription before a handler was made.
    Operation op(schema->Schema(), query, {.validate = false});
    rt::ResponseHandler handler = schema->Exec(op.ctx());
    EXPECT_TRUE(op.call(handler).has_value());
    // An empty result tells the caller that there are no more responses. It is asked for twice, to
    // show that the handler stays finished.
    EXPECT_FALSE(op.call(handler).has_value());
    EXPECT_FALSE(op.call(handler).has_value());
  }
  // Of the three operations just the mutation reaches a resolver, so a count of 1 shows that
  // asking the handler again did not run it again.
  EXPECT_EQ(fake->calls().size(), 1u) << "the mutation ran once";
}

TEST_F(ExecutionTest, OtherOperationKindsGetOneErrorAndNoData) {
  // Validation refuses subscriptions (the schema has no subscription root); this is the
  // guard behind it.
  Operation op(schema->Schema(), "subscription { queryCheckDistance { status } }", {.validate = false});
  rt::ResponseHandler handler = schema->Exec(op.ctx());
  EXPECT_EQ(op.call(handler), R"({"errors":[{"message":"unsupported GraphQL operation"}],"data":null})");
  // The error is made without a resolver or the database, so the operation can be answered on the
  // event loop.
  EXPECT_EQ(schema->executionPolicy(op.ctx()), rt::ExecutionPolicy::kInMemory);
  EXPECT_TRUE(fake->calls().empty());
}

TEST_F(ExecutionTest, UnknownRootFieldIsAFaultThatEscapesTheHandler) {
  // Only a document that skipped validation gets here.
  for (const char* query : {"{ nothing }", "mutation { __schema { description } }", "mutation { nothing }"}) {
    // __schema is an unknown field under mutation, because the introspection root fields belong to
    // Query alone.
    SCOPED_TRACE(query);
    Operation op(schema->Schema(), query, {.validate = false});
    rt::ResponseHandler handler = schema->Exec(op.ctx());
    // A fault thrown by a resolver becomes an error in the response, but this one must reach the
    // caller of the handler. ADD_FAILURE lets the remaining queries run when nothing is thrown.
    try {
      op.call(handler);
      ADD_FAILURE() << "no fault";
    } catch (const rt::Fault& f) {
      EXPECT_TRUE(f.value().starts_with("unknown field \"")) << f.value();
    }
  }
}

// The policy says where the endpoint runs an operation: in memory on the event loop (its
// answer kept when the document alone fixes it), on a fiber when it waits only on the
// database, on the worker pool when it blocks otherwise.
TEST_F(ExecutionTest, ExecutionPolicyByTheRootFieldsSelected) {
  using P = rt::ExecutionPolicy;
  struct Case {
    const char* query;
    P policy;
  };
  // A literal @skip(if: true) is settled by the document, so the skipped field does not count and
  // the answer stays fixed. One field is reached through a fragment, which must be looked into for
  // the policy to come out right.
  const Case cases[] = {
      {"{ __typename }", P::kFixedAnswer},
      {"{ __schema { queryType { name } } __type(name: \"Staff\") { name } __typename }", P::kFixedAnswer},
      {"{ __typename queryCheckDistance(M_StaffID: \"\", M_CompanyID: \"\", CurrentLatitude: \"\", "
       "CurrentLongitude: \"\") { status } }",
       P::kDatabaseOnly},
      {"{ searchStaffByEmail(email: \"e\") { name } }", P::kDatabaseOnly},
      {"{ staffListBySearch { name } }", P::kDatabaseOnly},
      {"{ ... on Query { staffGetByStaffId(staff_id: 1) { name } } }", P::kDatabaseOnly},
      {"{ __typename staffListBySearch @skip(if: true) { name } }", P::kFixedAnswer},
      // A variable decides what is selected: the answer is not the document's alone.
      {"query($on: Boolean!) { staffListBySearch @include(if: $on) { name } }", P::kInMemory},
      {"query($on: Boolean!) { __typename @include(if: $on) }", P::kInMemory},
      {"query($name: String!) { __type(name: $name) { name } }", P::kInMemory},
      {"mutation { __typename }", P::kFixedAnswer},
      {"mutation { loginAttendance(email: \"e\", id_google_sign_in: \"g\") { name } }", P::kBlocking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Every case gets the same variables. With "on" false, staffListBySearch is not selected,
    // which is why that query is expected to be in memory and not database only.
    Operation op(schema->Schema(), c.query, {.variables = R"({"on": false, "name": "Staff"})"});
    EXPECT_EQ(schema->executionPolicy(op.ctx()), c.policy);
  }
}

TEST_F(ExecutionTest, ResolversSeeTheRequestContext) {
  std::string seen;
  fake->login = [&](const rt::FieldContext& ctx) {
    // The lookup gives a null pointer when the context holds no value under this key; "<missing>"
    // then makes the comparison below fail with a readable text.
    const std::string* value = ctx.base().value<std::string>(&Operation::kRequestKey);
    seen = value != nullptr ? *value : "<missing>";
    seen += " " + std::string(ctx.object) + "." + std::string(ctx.field->name) + (ctx.isResolver ? " resolver" : "");
    // The parent of a root field is the context of the root object itself, so its object is
    // Mutation too.
    const rt::FieldContext* parent = ctx.parent();
    seen += " under " + (parent != nullptr ? std::string(parent->object) : std::string("<none>"));
    return ResolverResult<StaffRef>(std::make_shared<const model::Staff>(fullStaff()));
  };
  execute(*schema, R"(mutation { loginAttendance(email: "e", id_google_sign_in: "g") { name } })");
  // The parts in order are the value stored in the request context, object and field name, the
  // resolver mark and the parent's object. If the resolver had not run, seen would be empty and
  // the check would fail.
  EXPECT_EQ(seen, "request Mutation.loginAttendance resolver under Mutation");
}

}  // namespace
