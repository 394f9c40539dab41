// Root fields: what a client receives for each outcome of a resolver call, the arguments
// the resolvers receive from literals and variables, the argument parsers' errors, the
// child lookups of the field contexts, and the complexity table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graph/executable/execution.h"
#include "graph/executable/executable_schema.h"
#include "graph/runtime/collect.h"
#include "graph/runtime/errors.h"
#include "graph/runtime/field_arguments.h"
#include "graphqls/sources.h"
#include "layer_support.h"
#include "support/log_capture.h"

namespace {

using namespace layer_test;

// Selects just staff_id, so a successful outcome is the short text {"staff_id":"S1"}. The error
// cases depend on loginAttendance being non-null, which turns a missing record into "data":null.
constexpr const char* kLogin = R"(mutation { loginAttendance(email: "e", id_google_sign_in: "g") { staff_id } })";

// Each test gets a new fake, so calls() starts out empty. Tests replace the fake's functions after
// the schema is built, and the schema sees this because it refers to the same object.
class RootFieldsTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeResolvers> fake = std::make_shared<FakeResolvers>();
  std::unique_ptr<executable::executableSchema> schema = executable::NewExecutableSchema({.resolvers = fake});
};

// Builds a GraphQL error with a code among its extensions. Left without a path, it receives the
// path of the field that returned it; with one, such as {"a", 1}, it keeps its own.
rt::GraphqlError coded(std::string message, std::string code, rt::Path path = {}) {
  rt::GraphqlError e = rt::makeError(std::move(message), std::move(path));
  e.setExtension("code", rt::JsonValue::string(std::move(code)));
  return e;
}

TEST_F(RootFieldsTest, ResolverOutcomesAsTheClientSeesThem) {
  using Login = std::function<ResolverResult<StaffRef>(const rt::FieldContext&)>;
  // Builds a new record per call, for the cases that return a record along with an error value.
  auto staff = [] { return std::make_shared<const model::Staff>(fullStaff()); };
  struct Case {
    const char* name;
    Login login;
    const char* query;
    const char* expected;
  };
  // The cases separate three things: whether there is an error, whether it already is a GraphQL
  // error, and whether there is a record. An error wins over a record, so staff() with
  // TOKEN_INVALID gives no data. A default errors::Error counts as no error, so the record beside
  // it is written as usual.
  const Case cases[] = {
      {"an error value, its text as the message at the field",
       [](auto&) { return ResolverResult<StaffRef>(nullptr, errors::Error("UPDATE_TOKEN_FAILED")); }, kLogin,
       R"({"errors":[{"message":"UPDATE_TOKEN_FAILED","path":["loginAttendance"]}],"data":null})"},
      {"an error value at the alias of an aliased field",
       [](auto&) { return ResolverResult<StaffRef>(nullptr, errors::Error("sql: no rows in result set")); },
       R"(mutation { who: loginAttendance(email: "e", id_google_sign_in: "g") { staff_id } })",
       R"({"errors":[{"message":"sql: no rows in result set","path":["who"]}],"data":null})"},
      {"a record together with an error: only the error",
       [staff](auto&) { return ResolverResult<StaffRef>(staff(), errors::Error("TOKEN_INVALID")); }, kLogin,
       R"({"errors":[{"message":"TOKEN_INVALID","path":["loginAttendance"]}],"data":null})"},
      {"a GraphQL error kept as it came, given the field's path",
       [](auto&) { return ResolverResult<StaffRef>(nullptr, coded("denied", "FORBIDDEN")); }, kLogin,
       R"({"errors":[{"message":"denied","path":["loginAttendance"],"extensions":{"code":"FORBIDDEN"}}],"data":null})"},
      {"a GraphQL error with a path of its own keeps it",
       [](auto&) { return ResolverResult<StaffRef>(nullptr, coded("elsewhere", "X", {"a", 1})); }, kLogin,
       R"({"errors":[{"message":"elsewhere","path":["a",1],"extensions":{"code":"X"}}],"data":null})"},
      {"a list of GraphQL errors, one record each",
       [](auto&) {
         // One error value can carry several GraphQL errors. Each becomes an entry of its own in
         // the same order and gets the field's path, and the code stays with the second alone.
         return ResolverResult<StaffRef>(nullptr,
                                         std::vector<rt::GraphqlError>{rt::makeError("one"), coded("two", "T")});
       },
       kLogin,
       R"({"errors":[{"message":"one","path":["loginAttendance"]},)"
       R"({"message":"two","path":["loginAttendance"],"extensions":{"code":"T"}}],"data":null})"},
      {"a null record without an error",
       [](auto&) { return ResolverResult<StaffRef>(nullptr); }, kLogin,
       R"({"errors":[{"message":"the requested element is null which the schema does not allow",)"
       R"("path":["loginAttendance"]}],"data":null})"},
      {"an empty error value is success", [staff](auto&) { return ResolverResult<StaffRef>(staff(), errors::Error()); },
       kLogin, R"({"data":{"loginAttendance":{"staff_id":"S1"}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes effect without a new schema, because the resolver objects read the function from the
    // shared fake at the time of the call.
    fake->login = c.login;
    EXPECT_EQ(execute(*schema, c.query), c.expected);
  }
}

TEST_F(RootFieldsTest, FaultInAResolverIsAnInternalSystemErrorWithItsLogEntry) {
  // Must be in place before the first execution, as it collects the entries of both.
  testing_support::LogCapture log;
  // Two kinds of exception are tried: the layer's own Fault here and a plain std::runtime_error
  // below. Both give the client the same neutral text, while the real message goes to the log. The
  // return types are spelled out because a lambda that only throws would be deduced as void.
  fake->login = [](const rt::FieldContext&) -> ResolverResult<StaffRef> { throw rt::Fault("login exploded"); };
  fake->checkDistance = [](const rt::FieldContext&) -> ResolverResult<TransAbsensiCheckDistanceResponseRef> {
    throw std::runtime_error("not a fault of the layer");
  };
  // The path uses the alias me, so an error can be matched to the key the client asked for.
  EXPECT_EQ(execute(*schema, R"(mutation { me: loginAttendance(email: "e", id_google_sign_in: "g") { name } })"),
            R"({"errors":[{"message":"internal system error","path":["me"]}],"data":null})");
  EXPECT_EQ(execute(*schema, R"({ queryCheckDistance(M_StaffID: "", M_CompanyID: "", CurrentLatitude: "",
                                  CurrentLongitude: "") { status } })"),
            R"({"errors":[{"message":"internal system error","path":["queryCheckDistance"]}],"data":null})");
  const std::vector<std::string> lines = log.lines();
  // Stops the test if an entry is missing, since both lines are indexed below.
  ASSERT_EQ(lines.size(), 2u);
  // The entries are in the order of the two executions, because the first has finished before the
  // second begins. Just the start is compared, as the text after the blank line varies.
  EXPECT_TRUE(lines[0].starts_with("login exploded\n\n")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("not a fault of the layer\n\n")) << lines[1];
  EXPECT_GT(lines[0].size(), std::string("login exploded\n\n").size()) << "the stack trace follows";
}

TEST_F(RootFieldsTest, MiddlewareThatSwallowsTheValueGivesMustNotBeNull) {
  // isResolver is true for loginAttendance, which a resolver answers; the fields read from its
  // record are passed on unchanged.
  rt::FieldMiddleware swallowing = [](const rt::FieldContext& ctx, rt::ResolverFn next) {
    if (ctx.isResolver) next(ctx);  // the resolver runs, its value is dropped
    return ctx.isResolver ? rt::Resolved() : next(ctx);
  };
  // The resolver gave a good record, yet the field ends without one. The message is "must not be
  // null" and not the one for a null record, because the value was lost in the middleware.
  EXPECT_EQ(execute(*schema, kLogin, {.fieldMiddleware = swallowing}),
            R"({"errors":[{"message":"must not be null","path":["loginAttendance"]}],"data":null})");
  // Shows that the resolver did run once, so the null does not come from a call that was skipped.
  EXPECT_EQ(fake->calls().size(), 1u);

  // An error already recorded at exactly the field's path takes the place of "must not be null".
  rt::FieldMiddleware reporting = [](const rt::FieldContext& ctx, rt::ResolverFn next) {
    if (!ctx.isResolver) return next(ctx);
    // Fills the braces as a format string and records "refused by middleware" at the field's path
    // at once. The empty result returned next then adds no second error.
    ctx.addErrorf("refused by {}", "middleware");
    return rt::Resolved();
  };
  EXPECT_EQ(execute(*schema, kLogin, {.fieldMiddleware = reporting}),
            R"({"errors":[{"message":"refused by middleware","path":["loginAttendance"]}],"data":null})");
}

TEST_F(RootFieldsTest, MiddlewareErrorIsRecordedWithoutCallingTheResolver) {
  rt::FieldMiddleware refusing = [](const rt::FieldContext& ctx, rt::ResolverFn next) {
    // Returns without calling next, and next is the way to the resolver. The error travels in the
    // result here, where the test above records it on the context.
    if (ctx.isResolver) return rt::Resolved(rt::ResultRef(), errors::Error("not allowed"));
    return next(ctx);
  };
  EXPECT_EQ(execute(*schema, kLogin, {.fieldMiddleware = refusing}),
            R"({"errors":[{"message":"not allowed","path":["loginAttendance"]}],"data":null})");
  // The record is written at the start of a fake's method, so an empty list means the resolver was
  // not entered at all.
  EXPECT_TRUE(fake->calls().empty());
}

TEST_F(RootFieldsTest, ResolversReceiveTheCoercedArgumentsInOrder) {
  // An empty variables text stands for a request without variables; call is the record the fake is
  // expected to make.
  struct Case {
    const char* query;
    const char* variables;
    const char* call;
  };
  const Case cases[] = {
      {R"({ staffGetByStaffId(staff_id: 42) { name } })", "", "StaffGetByStaffID(42)"},
      {R"({ staffGetByStaffId(staff_id: "S-1") { name } })", "", "StaffGetByStaffID(S-1)"},
      {R"(query($id: ID!) { staffGetByStaffId(staff_id: $id) { name } })", R"({"id": 7})", "StaffGetByStaffID(7)"},
      {R"({ searchStaffByEmail(email: "a\tb@x") { name } })", "", "SearchStaffByEmail(a\tb@x)"},
      {R"({ staffListBySearch { name } })", "", "StaffListBySearch(<none>|<none>|<none>)"},
      {R"({ staffListBySearch(page: null) { name } })", "", "StaffListBySearch(<none>|<none>|<none>)"},
      {R"({ staffListBySearch(search: "", page: 2, maxPerPage: -10) { name } })", "", "StaffListBySearch(|2|-10)"},
      {R"({ staffListBySearch(maxPerPage: 9223372036854775807) { name } })", "",
       "StaffListBySearch(<none>|<none>|9223372036854775807)"},
      {R"(query($p: Int = 3, $s: String) { staffListBySearch(search: $s, page: $p) { name } })", "",
       "StaffListBySearch(<none>|3|<none>)"},
      {R"(query($p: Int, $s: String) { staffListBySearch(search: $s, page: $p) { name } })",
       R"({"p": "12", "s": null})", "StaffListBySearch(<none>|12|<none>)"},
      {R"(query($lat: String!, $lon: String!) { queryCheckDistance(M_StaffID: "S", M_CompanyID: "C",
            CurrentLatitude: $lat, CurrentLongitude: $lon) { status } })",
       R"({"lat": -6.1753920, "lon": 1.0e2})", "QueryCheckDistance(S|C|-6.1753920|1.0e2)"},
      {R"(mutation { loginAttendance(id_google_sign_in: "g", email: "e") { name } })", "", "LoginAttendance(e|g)"},
      {R"(mutation { mutationClockInAttendance(isSelfie: "TRUE", token: "tok", T_TransactionSelfiePhoto: "data,AAAA",
            T_TransactionCurrentDistance: "5", T_TransactionCurrentLongitude: "4", T_TransactionCurrentLatitude: "3",
            T_TransactionM_CompanyID: "2", T_TransactionM_StaffID: "1") { status } })",
       "", "MutationClockInAttendance(1|2|3|4|5|data,AAAA|tok|TRUE)"},
      {R"(mutation($photo: String) { mutationClockInAttendance(T_TransactionM_StaffID: "1",
            T_TransactionM_CompanyID: "2", T_TransactionCurrentLatitude: "3", T_TransactionCurrentLongitude: "4",
            T_TransactionCurrentDistance: "5", T_TransactionSelfiePhoto: $photo, token: "t", isSelfie: "FALSE") {
            status } })",
       "", "MutationClockInAttendance(1|2|3|4|5|<none>|t|FALSE)"},
      {R"(mutation { mutationClockInAttendance(T_TransactionM_StaffID: "1", T_TransactionM_CompanyID: "2",
            T_TransactionCurrentLatitude: "3", T_TransactionCurrentLongitude: "4", T_TransactionCurrentDistance: "5",
            T_TransactionSelfiePhoto: null, token: "t", isSelfie: "FALSE") { status } })",
       "", "MutationClockInAttendance(1|2|3|4|5|<none>|t|FALSE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The fake keeps the calls of earlier cases, so each case is measured against the count before
    // it.
    auto before = fake->calls().size();
    // The response is ignored; the test is about what the resolver was given.
    execute(*schema, c.query, {.variables = c.variables});
    // Exactly one new call. Without this check, back() could return the call of an earlier case.
    ASSERT_EQ(fake->calls().size(), before + 1);
    EXPECT_EQ(fake->calls().back(), c.call);
  }
}

TEST_F(RootFieldsTest, StaffListResultsAsWritten) {
  // Full records that differ in their ID, so the expected texts show which element stands where.
  auto staff = [](std::string id) {
    model::Staff s = fullStaff();
    s.StaffID = std::move(id);
    return std::make_shared<const model::Staff>(std::move(s));
  };
  struct Case {
    const char* name;
    std::vector<StaffRef> list;
    const char* expected;
  };
  // For the null element, A and C are good records, but the list may not contain null, so the loss
  // of element 1 takes the whole list and then data. An empty list, by contrast, is a plain result
  // and is written as [].
  const Case cases[] = {
      {"empty", {}, R"({"data":{"staffListBySearch":[]}})"},
      {"one", {staff("S1")}, R"({"data":{"staffListBySearch":[{"staff_id":"S1"}]}})"},
      {"three in order", {staff("A"), staff("B"), staff("C")},
       R"({"data":{"staffListBySearch":[{"staff_id":"A"},{"staff_id":"B"},{"staff_id":"C"}]}})"},
      {"a null element", {staff("A"), nullptr, staff("C")},
       R"({"errors":[{"message":"the requested element is null which the schema does not allow",)"
       R"("path":["staffListBySearch",1]}],"data":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures the case by reference, which is enough because the function is called within this
    // pass of the loop and replaced in the next.
    fake->staffList = [&](auto&) { return ResolverResult<std::vector<StaffRef>>(c.list); };
    EXPECT_EQ(execute(*schema, "{ staffListBySearch { staff_id } }"), c.expected);
  }
}

TEST_F(RootFieldsTest, ArgumentThatCannotBeBuiltIsRecordedAtTheFieldAndTheResolverIsNotCalled) {
  // Validation refuses such documents; the field still answers with an error, not a crash.
  EXPECT_EQ(execute(*schema, R"({ staffListBySearch(page: "x") { name } })", {.validate = false}),
            R"({"errors":[{"message":"Argument \"page\" has invalid value \"x\".","path":["staffListBySearch"],)"
            R"("locations":[{"line":1,"column":27}]}],"data":null})");
  // The reported location differs between the two errors. An invalid value is located at the
  // value, the quote in column 27 above; a missing argument has no value, so the field name in
  // column 3 is given.
  EXPECT_EQ(execute(*schema, R"({ searchStaffByEmail { name } })", {.validate = false}),
            R"({"errors":[{"message":"Argument \"email\" of required type \"String!\" was not provided.",)"
            R"("path":["searchStaffByEmail"],"locations":[{"line":1,"column":3}]}],"data":null})");
  // Covers both documents: arguments are built before the resolver is called, so neither call was
  // made.
  EXPECT_TRUE(fake->calls().empty());
}

// ---- Argument parsers -------------------------------------------------------------------------

// The definition of `object`.`field` in the service's schema, or null.
const rt::Field* fieldOf(std::string_view object, std::string_view field) {
  // An unknown type name gives null, and the caller checks for it, so a misspelt name in a test
  // fails there and is not dereferenced.
  const rt::NamedType* type = executable::parsedSchema()->type(object);
  return type != nullptr ? type->field(field) : nullptr;
}

// Builds the raw arguments directly, without a document, so a parser can be handed kinds of values
// that validation would refuse earlier.
rt::ArgumentMap rawArguments(std::initializer_list<std::pair<std::string_view, rt::RawValue>> entries) {
  rt::ArgumentMap m;
  for (const auto& [name, value] : entries) m.set(name, value);
  return m;
}

TEST(ArgumentParsers, CoercionErrorsCarryTheArgumentsPathAndStopAtTheFirst) {
  // A field's arguments, parsed by their definitions in the service's schema.
  struct Case {
    const char* name;
    // The field's definition in the schema; its list of arguments is what drives the parsing.
    const rt::Field* parser;
    rt::ArgumentMap raw;
    const char* message;
    const char* argument;
  };
  // In the first case both values are wrong, yet just page is reported, because parsing goes
  // through the definitions in order and stops at the first failure. In the second, page is good
  // and the error moves on to maxPerPage. The photo case leaves out the required arguments that
  // come before it and still reports the photo, so a missing required argument is not an error at
  // this stage.
  const std::vector<Case> cases = {
      {"text for an Int", fieldOf("Query", "staffListBySearch"),
       rawArguments({{"page", rt::RawValue::text("4x")}, {"maxPerPage", rt::RawValue::boolean(true)}}),
       "string \"4x\" is not an int", "page"},
      {"bool for an Int after a good one", fieldOf("Query", "staffListBySearch"),
       rawArguments({{"page", rt::RawValue::integer(1)}, {"maxPerPage", rt::RawValue::boolean(true)}}),
       "bool is not an int", "maxPerPage"},
      {"a list for a String", fieldOf("Query", "searchStaffByEmail"),
       rawArguments({{"email", rt::RawValue::list({})}}), "list is not a string", "email"},
      {"an object for an ID", fieldOf("Query", "staffGetByStaffId"),
       rawArguments({{"staff_id", rt::RawValue::object({})}}), "object is not a string", "staff_id"},
      {"the second of four", fieldOf("Query", "queryCheckDistance"),
       rawArguments({{"M_StaffID", rt::RawValue::text("s")}, {"M_CompanyID", rt::RawValue::list({})}}),
       "list is not a string", "M_CompanyID"},
      {"the optional photo", fieldOf("Mutation", "mutationClockInAttendance"),
       rawArguments({{"T_TransactionSelfiePhoto", rt::RawValue::object({})}}), "object is not a string",
       "T_TransactionSelfiePhoto"},
      {"an int for a Boolean", fieldOf("__Type", "fields"),
       rawArguments({{"includeDeprecated", rt::RawValue::integer(1)}}), "int is not a bool", "includeDeprecated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With no field around it (as the complexity table parses), the path is the argument's name.
    ASSERT_NE(c.parser, nullptr);
    rt::ParsedArguments p = rt::parseArguments(rt::FieldContext(), c.raw, c.parser->arguments());
    // Stops the test if parsing succeeded, since the error is dereferenced below.
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error->message, c.message);
    // A path of one element, the argument's name, since the default context adds nothing in front.
    EXPECT_EQ(p.error->path, rt::Path{c.argument});
  }
}

TEST(ArgumentParsers, ErrorPathIsTheFieldsPathThenTheArgument) {
  // The field has the alias list, so the expected path also shows that the alias is used and not
  // the field's name.
  Operation op(*executable::parsedSchema(), "{ list: staffListBySearch { name } }", {});
  rt::ResponseContext response;
  // Builds by hand the chain that an execution would: the request, then the Query object, then the
  // field. The contexts are named locals so that the outer ones still exist while the inner ones
  // are used.
  const rt::FieldContext root = rt::FieldContext::forRequest(op.ctx(), op.op(), response);
  const rt::CollectedFields& fields = rt::collectFields(op.op(), op.op().selections(), executable::queryImplementors);
  // Guards the access to fields[0] below.
  ASSERT_EQ(fields.size(), 1u);
  const rt::FieldContext object = root.pushObject("Query");
  const rt::FieldContext fc = object.pushField("Query", fields[0], true, true);
  // A float is given with its value and its spelling, and it is refused for an Int whatever its
  // value.
  rt::ParsedArguments p = rt::parseArguments(fc, rawArguments({{"page", rt::RawValue::floating(1.5, "1.5")}}),
                                             fieldOf("Query", "staffListBySearch")->arguments());
  ASSERT_FALSE(p.ok());
  // The path is the field's key followed by the argument; the Query object in between adds no
  // element.
  EXPECT_EQ(rt::errorJson(*p.error), R"({"message":"float is not an int","path":["list","page"]})");
}

TEST(ArgumentParsers, EveryArgumentGetsAnEntryEvenWhenNotGiven) {
  // The raw map is empty, yet parsing succeeds and gives one entry for each of the eight
  // definitions, in schema order.
  rt::ParsedArguments p = rt::parseArguments(rt::FieldContext(), rt::ArgumentMap(),
                                             fieldOf("Mutation", "mutationClockInAttendance")->arguments());
  ASSERT_TRUE(p.ok());
  std::vector<std::string> names;
  for (const rt::FieldArguments::Entry& e : p.args) names.emplace_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"T_TransactionM_StaffID", "T_TransactionM_CompanyID",
                                             "T_TransactionCurrentLatitude", "T_TransactionCurrentLongitude",
                                             "T_TransactionCurrentDistance", "T_TransactionSelfiePhoto", "token",
                                             "isSelfie"}));
  // A required text that was not given reads as an empty string, while the optional photo below
  // reads as a null pointer. The fallback text makes a null pointer here fail the comparison
  // instead of being dereferenced.
  EXPECT_EQ(p.args.optionalText("token") != nullptr ? *p.args.optionalText("token") : "<none>", "");
  EXPECT_EQ(p.args.optionalText("T_TransactionSelfiePhoto"), nullptr);
}

// ---- Field tables -----------------------------------------------------------------------------

TEST(FieldTables, EveryFieldOfTheServiceSchemaHasAnExecutor) {
  // Compared with an empty list and not tested with empty(), so a failure prints the fields that
  // lack an executor, as Type.field names.
  EXPECT_EQ(executable::fieldsWithoutExecutor(*executable::parsedSchema()), std::vector<std::string>{});
}

TEST(FieldTables, FieldsAddedWithoutAnExecutorAreNamed) {
  std::vector<rt::SchemaSource> sources;
  // Starts from the service's own sources, so the added text extends a complete schema and the two
  // new fields are the only difference.
  for (const auto& [name, text] : graphqls::sources()) sources.push_back({name, text});
  // The new fields belong to the schema, so validation accepts a document that selects ping and
  // execution is reached.
  sources.push_back({"extra.graphqls", "extend type Staff { badge: String }\nextend type Query { ping: String }"});
  rt::SchemaLoadResult loaded = rt::loadSchema(sources);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  // Query.ping comes first although the added text extends Staff first, so the result does not
  // follow the order of the extensions.
  EXPECT_EQ(executable::fieldsWithoutExecutor(*loaded.schema), (std::vector<std::string>{"Query.ping", "Staff.badge"}));
  // A given schema is served anyway (only the service's own is refused at start-up); a
  // field without an executor is then the fault of an unknown field.
  auto schema = executable::NewExecutableSchema({.resolvers = std::make_shared<FakeResolvers>(), .schema = loaded.schema});
  // With an unknown field at the root there is no field context to attach an error to, so the
  // fault leaves execute() as an exception. An unknown field inside an object becomes an error of
  // its root field instead.
  EXPECT_THROW(execute(*schema, "{ ping }"), rt::Fault);
}

// ---- Child lookups ----------------------------------------------------------------------------

TEST_F(RootFieldsTest, ChildLookupsKnowTheFieldsOfTheResultType) {
  // Filled by the middleware during both executions. No lock is needed, since no pool is given.
  std::vector<std::string> seen;
  rt::FieldMiddleware probing = [&](const rt::FieldContext& ctx, rt::ResolverFn next) {
    // Limits the probe to fields answered by a resolver; the fields inside the records just pass
    // through.
    if (ctx.isResolver) {
      // All three result types are listed together, so the same probe serves each of the root
      // fields selected below.
      static constexpr std::string_view kResultTypes[] = {"Staff", "TransAbsensiResponse",
                                                          "TransAbsensiCheckDistanceResponse"};
      const rt::CollectedFields& children = rt::collectFields(ctx.operation(), ctx.field->selections, kResultTypes);
      for (const rt::CollectedField& child : children) {
        // Asks the context for its child without executing it. A name the result type does not
        // have comes back as an error value, not as an exception.
        errors::Result<rt::FieldContext> c = ctx.child(child);
        std::string line = std::string(ctx.field->name) + "." + std::string(child.name) + ": ";
        if (c.err) {
          line += c.err.message();
        } else {
          // A field read straight from the record is marked plain; one that needs a method or
          // resolver call would be marked method.
          line += std::string(c.value.object) + (c.value.isMethod || c.value.isResolver ? " method" : " plain");
          // Asks a scalar field for a child. The same selection is used again since the lookup has
          // to fail whatever name is asked for, and the message names the scalar type.
          errors::Result<rt::FieldContext> grandchild = c.value.child(child);
          line += " / " + grandchild.err.message();
        }
        seen.push_back(line);
      }
    }
    return next(ctx);
  };
  execute(*schema, R"(
    query {
      queryCheckDistance(M_StaffID: "", M_CompanyID: "", CurrentLatitude: "", CurrentLongitude: "") {
        unit __typename
      }
      staffGetByStaffId(staff_id: 1) { company_id name }
    })",
          {.fieldMiddleware = probing});
  execute(*schema, R"(mutation { mutationClockInAttendance(T_TransactionM_StaffID: "", T_TransactionM_CompanyID: "",
      T_TransactionCurrentLatitude: "", T_TransactionCurrentLongitude: "", T_TransactionCurrentDistance: "",
      token: "", isSelfie: "") { message } loginAttendance(email: "", id_google_sign_in: "") { staff_id } })",
          {.fieldMiddleware = probing});
  // One line per selected child, in document order, with the query's lines before the mutation's.
  // __typename is not found because the lookup knows just the fields declared for the type,
  // although the field can be selected and executed.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "queryCheckDistance.unit: TransAbsensiCheckDistanceResponse plain / field of type String does "
                      "not have child fields",
                      "queryCheckDistance.__typename: no field named \"__typename\" was found under type "
                      "TransAbsensiCheckDistanceResponse",
                      "staffGetByStaffId.company_id: Staff plain / field of type ID does not have child fields",
                      "staffGetByStaffId.name: Staff plain / field of type String does not have child fields",
                      "mutationClockInAttendance.message: TransAbsensiResponse plain / field of type String does not "
                      "have child fields",
                      "loginAttendance.staff_id: Staff plain / field of type ID does not have child fields",
                  }));
}

// ---- Complexity -------------------------------------------------------------------------------

TEST(Complexity, UnsetFunctionsAreNotFound) {
  // No complexity table is given, so not one function is set.
  auto schema = executable::NewExecutableSchema({.resolvers = std::make_shared<FakeResolvers>()});
  for (auto [type, field] : std::vector<std::pair<const char*, const char*>>{{"Query", "staffListBySearch"},
                                                                             {"Mutation", "loginAttendance"},
                                                                             {"Staff", "name"},
                                                                             {"TokenResponse", "token"},
                                                                             {"Query", "__schema"},
                                                                             {"Nope", "x"}}) {
    SCOPED_TRACE(std::string(type) + "." + field);
    // The second member tells whether a function was found; the 0 beside it is not a complexity.
    // Known fields without a function, the introspection field and an unknown type all get the
    // same answer.
    EXPECT_EQ(schema->Complexity(type, field, 3, rt::ArgumentMap()), (std::pair<int, bool>{0, false}));
  }
}

TEST(Complexity, SetFunctionsGetTheChildComplexityAndTheCoercedArguments) {
  executable::ComplexityRoot table;
  // Written by the functions below through a reference. It is declared before the schema, so it
  // outlives the functions the schema uses.
  std::string seen;
  table.Query.StaffListBySearch = [&](int child, std::optional<std::string_view> search,
                                      std::optional<std::int64_t> page, std::optional<std::int64_t> max) {
    seen = shown(search) + "|" + shown(page) + "|" + shown(max);
    // Multiplies the cost of one element by the page size. Without maxPerPage the factor is 1, so
    // the child complexity comes back unchanged.
    return child * static_cast<int>(max.value_or(1));
  };
  // The parameters follow the order of the field's arguments in the schema. The unnamed ones are
  // those this test does not look at, but they must stay for the signature to match.
  table.Mutation.MutationClockInAttendance = [&](int child, std::string_view staff, std::string_view, std::string_view,
                                                 std::string_view, std::string_view,
                                                 std::optional<std::string_view> photo, std::string_view,
                                                 std::string_view isSelfie) {
    seen = std::string(staff) + "|" + shown(photo) + "|" + std::string(isSelfie);
    return child + 1;
  };
  // Staff.name takes no arguments, so its function receives the child complexity alone.
  table.Staff.Name = [](int child) { return child + 100; };
  table.TransAbsensiCheckDistanceResponse.Unit = [](int child) { return child * 2; };
  // The table must be complete here, since this is where it is handed to the schema.
  auto schema = executable::NewExecutableSchema({.resolvers = std::make_shared<FakeResolvers>(), .complexity = table});

  // The text "2" is coerced to the Int 2 before the function sees it. With maxPerPage 5 and a
  // child complexity of 4 the result is 4 * 5 = 20.
  EXPECT_EQ(schema->Complexity("Query", "staffListBySearch", 4,
                               rawArguments({{"page", rt::RawValue::text("2")}, {"maxPerPage", rt::RawValue::integer(5)}})),
            (std::pair<int, bool>{20, true}));
  EXPECT_EQ(seen, "<none>|2|5");
  // The integer 9 arrives as the text 9, and the photo that was not given arrives as absent. The
  // other required arguments are missing too, which does not prevent the call; the result is 1 + 1
  // = 2.
  EXPECT_EQ(schema->Complexity("Mutation", "mutationClockInAttendance", 1,
                               rawArguments({{"T_TransactionM_StaffID", rt::RawValue::integer(9)},
                                             {"isSelfie", rt::RawValue::text("TRUE")}})),
            (std::pair<int, bool>{2, true}));
  EXPECT_EQ(seen, "9|<none>|TRUE");
  // 1 + 100 = 101. The empty braces stand for an empty argument map.
  EXPECT_EQ(schema->Complexity("Staff", "name", 1, {}), (std::pair<int, bool>{101, true}));
  // Functions are looked up per field: Staff.name has one, but that does not cover nip.
  EXPECT_EQ(schema->Complexity("Staff", "nip", 1, {}), (std::pair<int, bool>{0, false}));
  // 4 * 2 = 8, from a field of another result type.
  EXPECT_EQ(schema->Complexity("TransAbsensiCheckDistanceResponse", "unit", 4, {}), (std::pair<int, bool>{8, true}));
  // Arguments that do not coerce: not found, and the function is not called.
  seen.clear();
  // "two" is no integer, unlike the "2" above, so the answer is the same pair as for a field
  // without a function, and a caller cannot tell the two apart.
  EXPECT_EQ(schema->Complexity("Query", "staffListBySearch", 4, rawArguments({{"page", rt::RawValue::text("two")}})),
            (std::pair<int, bool>{0, false}));
  EXPECT_EQ(seen, "");
}

}  // namespace
