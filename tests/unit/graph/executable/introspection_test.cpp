// Introspection through the executable layer: the full query a GraphQL IDE sends against
// the service's schema, __type lookups, and the rules of each introspection field on
// small schemas that have what the service's lacks (deprecation, interfaces, unions,
// enums, input objects, defaults, descriptions, @specifiedBy).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "graph/executable/executable_schema.h"
#include "graph/runtime/json_reader.h"
#include "layer_support.h"
#include "support/source_tree.h"

namespace {

using namespace layer_test;

using testing_support::readFile;

std::string sourceDir() { return testing_support::sourceTree(); }

// A missing key yields a reference to one shared default value, which reads as JSON null. Lookups
// can therefore be nested without pointer checks, but an absent key and an explicit null look the
// same here; a test that must tell them apart calls find() itself. A found member is returned by
// reference into v, so v has to stay alive while the result is used.
const rt::JsonValue& member(const rt::JsonValue& v, std::string_view key) {
  static const rt::JsonValue kMissing;
  const rt::JsonValue* m = v.find(key);
  return m != nullptr ? *m : kMissing;
}

// The "name" of every element.
std::vector<std::string> names(const rt::JsonValue& list) {
  std::vector<std::string> out;
  for (const rt::JsonValue& e : list.elements()) out.emplace_back(member(e, "name").asString());
  return out;
}

// Takes the first element whose name matches. A miss records a non-fatal failure and returns a
// null value instead of stopping, so the expectations that follow still run and may fail as a
// consequence; the message about the missing name is then the one to read first.
const rt::JsonValue& named(const rt::JsonValue& list, std::string_view name) {
  static const rt::JsonValue kMissing;
  for (const rt::JsonValue& e : list.elements()) {
    if (member(e, "name").asString() == name) return e;
  }
  ADD_FAILURE() << "no element named " << name;
  return kMissing;
}

// A type reference as GraphQL notation, from kind/name/ofType.
std::string typeRef(const rt::JsonValue& t) {
  // Recurses from the outermost wrapper inwards and adds the notation on the way back: NON_NULL of
  // LIST of NON_NULL of Staff becomes "[Staff!]!". The query that produced the value must have
  // selected kind, name and ofType down to the named type, or the recursion ends on a missing
  // value.
  const std::string_view kind = member(t, "kind").asString();
  if (kind == "NON_NULL") return typeRef(member(t, "ofType")) + "!";
  if (kind == "LIST") return "[" + typeRef(member(t, "ofType")) + "]";
  return std::string(member(t, "name").asString());
}

// "name: Type = default" for every argument or input field.
std::vector<std::string> signatures(const rt::JsonValue& values) {
  std::vector<std::string> out;
  for (const rt::JsonValue& v : values.elements()) {
    std::string s = std::string(member(v, "name").asString()) + ": " + typeRef(member(v, "type"));
    // A default arrives as a string holding a GraphQL literal, while an argument without one has
    // JSON null. A declared default of null is the string "null", so it would still be printed as
    // " = null" and not be dropped.
    const rt::JsonValue& d = member(v, "defaultValue");
    if (!d.isNull()) s += " = " + std::string(d.asString());
    out.push_back(s);
  }
  return out;
}

// Throws instead of returning the error, so callers can use the value directly. The offending text
// goes into the message because a parse error alone would not show which response was malformed.
rt::JsonValue parsed(const std::string& json) {
  errors::Result<rt::JsonValue> r = rt::parseJson(json);
  if (r.err) throw std::runtime_error(r.err.message() + " in " + json);
  return r.value;
}

// Runs the full introspection query once for the whole suite, and the tests then only read the
// shared result. Nothing may modify it, since a change would leak into whichever test runs next.
class ServiceIntrospection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The schema is needed only while the query executes. It goes out of scope at the end of
    // set-up, and the tests work from the response alone.
    auto schema = executable::NewExecutableSchema({.resolvers = std::make_shared<FakeResolvers>()});
    // The raw text is kept next to the parsed value because one test checks how the response is
    // written, and because it is printed when the response carries errors.
    text_ = new std::string(
        execute(*schema, readFile(sourceDir() + "/tests/data/introspection.graphql")));
    result_ = new rt::JsonValue(parsed(*text_));
  }
  static void TearDownTestSuite() {
    delete result_;
    delete text_;
  }

  // Both accessors follow result_, so they can be used only between SetUpTestSuite and
  // TearDownTestSuite.
  static const rt::JsonValue& schema() { return member(member(*result_, "data"), "__schema"); }
  // Goes through named(), so asking for a type that is not in the list fails the test by itself.
  static const rt::JsonValue& type(std::string_view name) { return named(member(schema(), "types"), name); }

  static std::string* text_;
  static rt::JsonValue* result_;
};

std::string* ServiceIntrospection::text_ = nullptr;
rt::JsonValue* ServiceIntrospection::result_ = nullptr;

TEST_F(ServiceIntrospection, AnswersWithoutErrors) {
  EXPECT_EQ(member(*result_, "errors").kind(), rt::JsonKind::Null) << *text_;
  // rfind with position 0 can match only at the very start, which makes this a prefix test. It
  // works on the raw text to pin the key order as written: data first, then __schema, then
  // queryType.
  EXPECT_EQ(text_->rfind("{\"data\":{\"__schema\":{\"queryType\":{\"name\":\"Query\"},", 0), 0u);
}

TEST_F(ServiceIntrospection, RootTypes) {
  EXPECT_EQ(member(member(schema(), "queryType"), "name").asString(), "Query");
  EXPECT_EQ(member(member(schema(), "mutationType"), "name").asString(), "Mutation");
  EXPECT_TRUE(member(schema(), "subscriptionType").isNull());
  // isNull() above would also pass if the key had been left out, because member() turns absence
  // into null. find() proves that the key was written with a null value.
  EXPECT_NE(schema().find("subscriptionType"), nullptr);
}

// Byte order puts capitals before lower case and the underscore between them. So "ID" precedes
// "Int" ('D' is 0x44, 'n' is 0x6E), and the names starting with "__" follow those starting with
// "T". The list is exact: a type added to the service's schema has to be added here too.
TEST_F(ServiceIntrospection, TypesSortedByNameInByteOrder) {
  EXPECT_EQ(names(member(schema(), "types")),
            (std::vector<std::string>{"Boolean", "Float", "ID", "Int", "Mutation", "Query", "Staff", "String",
                                      "TokenResponse", "TransAbsensiCheckDistanceResponse", "TransAbsensiResponse",
                                      "__Directive", "__DirectiveLocation", "__EnumValue", "__Field", "__InputValue",
                                      "__Schema", "__Type", "__TypeKind"}));
}

TEST_F(ServiceIntrospection, DirectivesSortedWithLocationsAndDefaults) {
  const rt::JsonValue& directives = member(schema(), "directives");
  EXPECT_EQ(names(directives), (std::vector<std::string>{"defer", "deprecated", "include", "skip", "specifiedBy"}));
  // Locations are plain enum strings and not objects with a name, so names() cannot collect them.
  std::vector<std::string> locations;
  for (const rt::JsonValue& l : member(named(directives, "include"), "locations").elements()) {
    locations.emplace_back(l.asString());
  }
  EXPECT_EQ(locations, (std::vector<std::string>{"FIELD", "FRAGMENT_SPREAD", "INLINE_FRAGMENT"}));
  EXPECT_EQ(signatures(member(named(directives, "defer"), "args")),
            (std::vector<std::string>{"if: Boolean = true", "label: String"}));
  // The escaped quotes belong to the expected text: the default of a String argument is reported
  // as a quoted GraphQL literal, whereas the Boolean default of "if" above is a bare true.
  EXPECT_EQ(signatures(member(named(directives, "deprecated"), "args")),
            (std::vector<std::string>{"reason: String = \"No longer supported\""}));
  EXPECT_EQ(signatures(member(named(directives, "skip"), "args")), (std::vector<std::string>{"if: Boolean!"}));
  for (const rt::JsonValue& d : directives.elements()) {
    SCOPED_TRACE(member(d, "name").asString());
    EXPECT_TRUE(member(d, "description").isString()) << "the built-in directives carry descriptions";
  }
}

// Unlike the types list, fields keep the order in which the schema declares them, so
// "queryCheckDistance" comes last. __schema and __type can be queried on Query but must not show
// up among its fields.
TEST_F(ServiceIntrospection, RootFieldsInDeclarationOrderWithoutIntrospectionFields) {
  const rt::JsonValue& query = type("Query");
  EXPECT_EQ(member(query, "kind").asString(), "OBJECT");
  EXPECT_EQ(names(member(query, "fields")), (std::vector<std::string>{"searchStaffByEmail", "staffGetByStaffId",
                                                                      "staffListBySearch", "queryCheckDistance"}));
  EXPECT_EQ(member(query, "interfaces").size(), 0u);
  // The size alone does not say whether the list is empty or absent, so each list that does not
  // apply to an object is also checked to be a real array.
  EXPECT_TRUE(member(query, "interfaces").isArray());
  EXPECT_TRUE(member(query, "possibleTypes").isArray());
  EXPECT_TRUE(member(query, "enumValues").isArray());
  EXPECT_TRUE(member(query, "inputFields").isArray());
  const rt::JsonValue& list = named(member(query, "fields"), "staffListBySearch");
  EXPECT_EQ(typeRef(member(list, "type")), "[Staff!]!");
  EXPECT_EQ(signatures(member(list, "args")),
            (std::vector<std::string>{"search: String", "page: Int", "maxPerPage: Int"}));
  EXPECT_EQ(names(member(type("Mutation"), "fields")),
            (std::vector<std::string>{"loginAttendance", "mutationClockInAttendance"}));
  EXPECT_EQ(signatures(member(named(member(type("Mutation"), "fields"), "mutationClockInAttendance"), "args")),
            (std::vector<std::string>{"T_TransactionM_StaffID: String!", "T_TransactionM_CompanyID: String!",
                                      "T_TransactionCurrentLatitude: String!", "T_TransactionCurrentLongitude: String!",
                                      "T_TransactionCurrentDistance: String!", "T_TransactionSelfiePhoto: String",
                                      "token: String!", "isSelfie: String!"}));
}

TEST_F(ServiceIntrospection, ServiceTypesHaveNoDescriptionsAndNothingDeprecated) {
  // The types are named one by one because the full list also contains built-in ones, and those
  // may have descriptions; String, for example, does.
  for (const char* name : {"Query", "Mutation", "Staff", "TokenResponse", "TransAbsensiResponse",
                           "TransAbsensiCheckDistanceResponse"}) {
    SCOPED_TRACE(name);
    const rt::JsonValue& t = type(name);
    EXPECT_TRUE(member(t, "description").isNull());
    for (const rt::JsonValue& f : member(t, "fields").elements()) {
      EXPECT_TRUE(member(f, "description").isNull());
      EXPECT_FALSE(member(f, "isDeprecated").asBool());
      EXPECT_TRUE(member(f, "deprecationReason").isNull());
      // A null defaultValue means that the argument declares no default, which says nothing about
      // whether it is required: "token: String!" and "search: String" both report null.
      for (const rt::JsonValue& a : member(f, "args").elements()) {
        EXPECT_TRUE(member(a, "description").isNull());
        EXPECT_TRUE(member(a, "defaultValue").isNull());
      }
    }
  }
}

TEST_F(ServiceIntrospection, StaffFieldTypes) {
  const rt::JsonValue& fields = member(type("Staff"), "fields");
  EXPECT_EQ(names(fields), (std::vector<std::string>{"staff_id", "nip", "name", "email", "phone_number", "company_id",
                                                     "company_name", "is_active", "is_login", "token", "expired",
                                                     "id_google_sign_in", "display_name_google_sign_in", "created_at",
                                                     "last_updated_at"}));
  // Taken apart by hand, not with typeRef(), to pin the raw shape of "ID!": the wrapper has a kind
  // but a null name, the named type sits in ofType, and its own ofType is null because nothing is
  // left to unwrap.
  const rt::JsonValue& id = member(named(fields, "staff_id"), "type");
  EXPECT_EQ(member(id, "kind").asString(), "NON_NULL");
  EXPECT_TRUE(member(id, "name").isNull());
  EXPECT_EQ(member(member(id, "ofType"), "kind").asString(), "SCALAR");
  EXPECT_EQ(member(member(id, "ofType"), "name").asString(), "ID");
  EXPECT_TRUE(member(member(id, "ofType"), "ofType").isNull());
  EXPECT_EQ(typeRef(member(named(fields, "phone_number"), "type")), "String");
  EXPECT_TRUE(member(type("TokenResponse"), "fields").isArray());
  EXPECT_EQ(names(member(type("TokenResponse"), "fields")), (std::vector<std::string>{"token", "message"}));
}

TEST_F(ServiceIntrospection, KindsAndTheListsThatDoNotApplyToThem) {
  struct Case {
    const char* name;
    const char* kind;
    // Expected lengths of the two lists that differ between the cases. The eight values of
    // __TypeKind are spelled out after the loop, and the ten and six fields of __Type and __Schema
    // in the next test.
    std::size_t fields, enumValues;
  };
  const Case cases[] = {
      {"String", "SCALAR", 0, 0},      {"Boolean", "SCALAR", 0, 0},   {"__TypeKind", "ENUM", 0, 8},
      {"__DirectiveLocation", "ENUM", 0, 19}, {"__Type", "OBJECT", 10, 0}, {"__Schema", "OBJECT", 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rt::JsonValue& t = type(c.name);
    EXPECT_EQ(member(t, "kind").asString(), c.kind);
    // Every kind answers all five lists, so clients can iterate without a null check: a scalar has
    // an empty fields list, and an object an empty enumValues list.
    for (const char* list : {"fields", "interfaces", "possibleTypes", "enumValues", "inputFields"}) {
      EXPECT_TRUE(member(t, list).isArray()) << list << " is an empty list, never null";
    }
    EXPECT_EQ(member(t, "fields").size(), c.fields);
    EXPECT_EQ(member(t, "enumValues").size(), c.enumValues);
    EXPECT_EQ(member(t, "inputFields").size(), 0u);
  }
  EXPECT_EQ(names(member(type("__TypeKind"), "enumValues")),
            (std::vector<std::string>{"SCALAR", "OBJECT", "INTERFACE", "UNION", "ENUM", "INPUT_OBJECT", "LIST",
                                      "NON_NULL"}));
  EXPECT_TRUE(member(type("String"), "description").isString());
}

// The introspection types are themselves part of the schema, so the same query describes them.
// This pins the arguments and field order that clients see, including that both includeDeprecated
// arguments default to false.
TEST_F(ServiceIntrospection, IntrospectionTypesAsThePreludeDeclaresThem) {
  const rt::JsonValue& typeFields = member(type("__Type"), "fields");
  EXPECT_EQ(names(typeFields), (std::vector<std::string>{"kind", "name", "description", "fields", "interfaces",
                                                         "possibleTypes", "enumValues", "inputFields", "ofType",
                                                         "specifiedByURL"}));
  EXPECT_EQ(signatures(member(named(typeFields, "fields"), "args")),
            (std::vector<std::string>{"includeDeprecated: Boolean = false"}));
  EXPECT_EQ(signatures(member(named(typeFields, "enumValues"), "args")),
            (std::vector<std::string>{"includeDeprecated: Boolean = false"}));
  // inputFields takes no arguments here, unlike fields and enumValues, so the signature list has
  // to be empty.
  EXPECT_EQ(signatures(member(named(typeFields, "inputFields"), "args")), std::vector<std::string>{});
  EXPECT_EQ(typeRef(member(named(typeFields, "kind"), "type")), "__TypeKind!");
  EXPECT_EQ(names(member(type("__Schema"), "fields")),
            (std::vector<std::string>{"description", "types", "queryType", "mutationType", "subscriptionType",
                                      "directives"}));
  EXPECT_EQ(typeRef(member(named(member(type("__Directive"), "fields"), "locations"), "type")),
            "[__DirectiveLocation!]!");
  EXPECT_EQ(names(member(type("__Directive"), "fields")),
            (std::vector<std::string>{"name", "description", "locations", "args", "isRepeatable"}));
}

// ---- Single lookups against the service's schema ----------------------------------------------

class TypeLookup : public ::testing::Test {
 protected:
  // Returns the raw response, so the expectations compare the exact text, including key order and
  // explicit nulls.
  std::string run(std::string_view query, RunOptions options = {}) { return execute(*schema, query, options); }
  // Not static, so each test gets its own schema object. With no .schema option set, the lookups
  // run against the service's own schema.
  std::unique_ptr<executable::executableSchema> schema =
      executable::NewExecutableSchema({.resolvers = std::make_shared<FakeResolvers>()});
};

// The name is matched exactly and with case: "staff" does not find Staff. An unknown or empty name
// gives a null __type and no errors entry.
TEST_F(TypeLookup, ByExactName) {
  struct Case {
    const char* query;
    // A null pointer marks a case whose response is too long to write out; the loop then checks
    // fragments of it.
    const char* expected;
  };
  const Case cases[] = {
      {R"({ __type(name: "String") { kind name fields { name } ofType { name } specifiedByURL } })",
       R"({"data":{"__type":{"kind":"SCALAR","name":"String","fields":[],"ofType":null,"specifiedByURL":null}}})"},
      {R"({ __type(name: "Nope") { name } })", R"({"data":{"__type":null}})"},
      {R"({ __type(name: "staff") { name } })", R"({"data":{"__type":null}})"},
      {R"({ __type(name: "") { name } })", R"({"data":{"__type":null}})"},
      {R"(query($n: String!) { t: __type(name: $n) { name kind } })",
       R"({"data":{"t":{"name":"TransAbsensiResponse","kind":"OBJECT"}}})"},
      {R"({ __type(name: "TransAbsensiResponse") { fields { name type { kind ofType { name } specifiedByURL } } } })",
       R"({"data":{"__type":{"fields":[{"name":"status","type":{"kind":"SCALAR","ofType":null,"specifiedByURL":null}},)"
       R"({"name":"message","type":{"kind":"SCALAR","ofType":null,"specifiedByURL":null}}]}}})"},
      {R"({ __type(name: "Staff") { fields { name type { kind name specifiedByURL ofType { name } } } } })",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The same variables go to every case, although only one query declares $n. There it selects
    // TransAbsensiResponse, and the answer appears under the alias t.
    const std::string out = run(c.query, {.variables = R"({"n": "TransAbsensiResponse"})"});
    if (c.expected != nullptr) {
      EXPECT_EQ(out, c.expected);
    } else {
      // Matches only a URL given as a string. A null is written without the opening quote, so the
      // nulls expected on the types do not trigger it.
      EXPECT_EQ(out.find("\"specifiedByURL\":\""), std::string::npos) << "wrappers have no specifiedByURL";
      EXPECT_NE(out.find(R"({"name":"staff_id","type":{"kind":"NON_NULL","name":null,"specifiedByURL":null,)"
                         R"("ofType":{"name":"ID"}}})"),
                std::string::npos)
          << out;
    }
  }
}

TEST_F(TypeLookup, TypenameInsideIntrospectionObjects) {
  const std::string out = run(R"({ __schema { __typename queryType { __typename fields { __typename
      type { __typename } args { __typename } } } directives { t: __typename } } })");
  // The prefix also closes the args list after one element, so it relies on the first field of
  // Query having exactly one argument.
  EXPECT_EQ(out.rfind(R"({"data":{"__schema":{"__typename":"__Schema","queryType":{"__typename":"__Type","fields":[)"
                      R"({"__typename":"__Field","type":{"__typename":"__Type"},"args":[{"__typename":"__InputValue"}]})",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find(R"("directives":[{"t":"__Directive"},)"), std::string::npos) << out;
  EXPECT_NE(run(R"({ __type(name: "__TypeKind") { enumValues { __typename name } } })")
                .find(R"({"__typename":"__EnumValue","name":"SCALAR"})"),
            std::string::npos);
}

// __schema and __type each report their own error, and the path uses the response key, hence "t"
// and not "__type". Both fields are nullable, so the null stops there and the sibling __typename
// is still answered with "Query".
TEST_F(TypeLookup, IntrospectionDisabledIsAnErrorOnANullableField) {
  EXPECT_EQ(run(R"({ __typename __schema { queryType { name } } t: __type(name: "Staff") { name } })",
                {.disableIntrospection = true}),
            R"({"errors":[{"message":"introspection disabled","path":["__schema"]},)"
            R"({"message":"introspection disabled","path":["t"]}],)"
            R"("data":{"__typename":"Query","__schema":null,"t":null}})");
}

TEST_F(TypeLookup, UnderAMiddlewareListElementsAreTasksAndTheTextIsTheSame) {
  // A thread that waits in the middleware is blocked, so another one has to be free to resolve the
  // second directive; with a single thread the two could not meet.
  concurrency::WorkerPool pool(4);
  Latch two(2);  // the first two directives wait for each other
  // Atomic because the middleware may write it from several threads at once. It starts as true and
  // is cleared only when a wait on the latch returns false.
  std::atomic<bool> overlapped{true};
  // Captures the latch and the flag by reference, which works because run() returns the finished
  // text while both are still in scope. Every field must go on to next(ctx), whether watched or
  // not, or its value would never be resolved.
  rt::FieldMiddleware watching = [&](const rt::FieldContext& ctx, rt::ResolverFn next) {
    if (ctx.object == "__Directive" && ctx.field->name == "name" && !two.arriveAndWait()) overlapped = false;
    return next(ctx);
  };
  const std::string query = readFile(sourceDir() + "/tests/data/introspection.graphql");
  // The reference answer is produced without pool or middleware. Comparing against it shows that
  // elements finishing in a different order do not change their position in the response.
  const std::string plain = run(query);
  EXPECT_EQ(run(query, {.pool = &pool, .fieldMiddleware = watching}), plain);
  EXPECT_TRUE(overlapped) << "two elements of the directives list never ran at the same time";
}

// ---- Rules on schemas with more in them -------------------------------------------------------

constexpr std::string_view kRichSchema = R"(
"The root of it all"
type Query {
  "current"
  fresh(limit: Int = 10, tags: [String!] = ["a", "b\"c"], filter: Filter = {size: 2, mode: FAST}, v: ID): String
  stale: String @deprecated
  gone: String @deprecated(reason: "use fresh")
  pet: Pet
  thing: Thing
}
"""
Something with a name.
"""
interface Named { name: String }
interface Living implements Named { name: String alive: Boolean }
type Pet implements Named & Living { name: String alive: Boolean }
type Rock implements Named { name: String }
union Thing = Rock | Pet
enum Mode { FAST SLOW @deprecated OLD @deprecated(reason: "replaced") }
input Filter { size: Int = 1, mode: Mode = SLOW, inner: [Int] = null }
scalar Url @specifiedBy(url: "https://example.com/url")
)";

// Same shape as TypeLookup, but the schema is built from kRichSchema. The fake resolvers are still
// passed in, although the queries in these tests select introspection fields only.
class RichIntrospection : public ::testing::Test {
 protected:
  std::string run(std::string_view query, std::string_view variables = {}) {
    return execute(*schema, query, {.variables = variables});
  }
  std::unique_ptr<executable::executableSchema> schema = executable::NewExecutableSchema(
      {.resolvers = std::make_shared<FakeResolvers>(), .schema = loadTestSchema(kRichSchema)});
};

// Leaving includeDeprecated out, passing false and passing null all hide deprecated entries. With
// true they return to their declared position, so "stale" and "gone" stand between "fresh" and
// "pet". A bare @deprecated reports the default reason on a field but null on an enum value, as
// SLOW shows.
TEST_F(RichIntrospection, IncludeDeprecatedOnFieldsAndEnumValues) {
  struct Case {
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      {R"({ __type(name: "Query") { fields { name isDeprecated deprecationReason } } })",
       R"({"data":{"__type":{"fields":[{"name":"fresh","isDeprecated":false,"deprecationReason":null},)"
       R"({"name":"pet","isDeprecated":false,"deprecationReason":null},)"
       R"({"name":"thing","isDeprecated":false,"deprecationReason":null}]}}})"},
      {R"({ __type(name: "Query") { fields(includeDeprecated: false) { name } } })",
       R"({"data":{"__type":{"fields":[{"name":"fresh"},{"name":"pet"},{"name":"thing"}]}}})"},
      {R"({ __type(name: "Query") { fields(includeDeprecated: true) { name isDeprecated deprecationReason } } })",
       R"({"data":{"__type":{"fields":[{"name":"fresh","isDeprecated":false,"deprecationReason":null},)"
       R"({"name":"stale","isDeprecated":true,"deprecationReason":"No longer supported"},)"
       R"({"name":"gone","isDeprecated":true,"deprecationReason":"use fresh"},)"
       R"({"name":"pet","isDeprecated":false,"deprecationReason":null},)"
       R"({"name":"thing","isDeprecated":false,"deprecationReason":null}]}}})"},
      {R"(query($d: Boolean) { __type(name: "Mode") { enumValues(includeDeprecated: $d) { name } } })",
       R"({"data":{"__type":{"enumValues":[{"name":"FAST"},{"name":"SLOW"},{"name":"OLD"}]}}})"},
      {R"({ __type(name: "Mode") { enumValues { name } } })", R"({"data":{"__type":{"enumValues":[{"name":"FAST"}]}}})"},
      {R"({ __type(name: "Mode") { enumValues(includeDeprecated: null) { name } } })",
       R"({"data":{"__type":{"enumValues":[{"name":"FAST"}]}}})"},
      {R"({ __type(name: "Mode") { enumValues(includeDeprecated: true) { name isDeprecated deprecationReason } } })",
       R"({"data":{"__type":{"enumValues":[{"name":"FAST","isDeprecated":false,"deprecationReason":null},)"
       R"({"name":"SLOW","isDeprecated":true,"deprecationReason":null},)"
       R"({"name":"OLD","isDeprecated":true,"deprecationReason":"replaced"}]}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Only the query that declares $d is affected by it; there it acts as includeDeprecated: true
    // and brings back SLOW and OLD.
    EXPECT_EQ(run(c.query, R"({"d": true})"), c.expected);
  }
}

// Only object types fill the interfaces list and count as possible types: Living implements Named,
// yet its interfaces are empty and Named does not list it. Union members keep the order of the
// declaration, Rock before Pet.
TEST_F(RichIntrospection, InterfacesPossibleTypesAndInputFields) {
  struct Case {
    const char* query;
    const char* expected;
  };
  // Defaults are printed again from the parsed value, not copied from the source: {size: 2, mode:
  // FAST} comes back as {size:2,mode:FAST}, with the enum value unquoted. The argument v has no
  // default and gives JSON null, while inner declares null and gives the string "null".
  const Case cases[] = {
      {R"({ __type(name: "Pet") { kind interfaces { name } possibleTypes { name } } })",
       R"({"data":{"__type":{"kind":"OBJECT","interfaces":[{"name":"Named"},{"name":"Living"}],"possibleTypes":[]}}})"},
      {R"({ __type(name: "Named") { kind interfaces { name } possibleTypes { name } fields { name } } })",
       R"({"data":{"__type":{"kind":"INTERFACE","interfaces":[],"possibleTypes":[{"name":"Pet"},{"name":"Rock"}],)"
       R"("fields":[{"name":"name"}]}}})"},
      {R"({ __type(name: "Living") { interfaces { name } possibleTypes { name } } })",
       R"({"data":{"__type":{"interfaces":[],"possibleTypes":[{"name":"Pet"}]}}})"},
      {R"({ __type(name: "Thing") { kind fields { name } interfaces { name } possibleTypes { name } } })",
       R"({"data":{"__type":{"kind":"UNION","fields":[],"interfaces":[],"possibleTypes":[{"name":"Rock"},{"name":"Pet"}]}}})"},
      {R"({ __type(name: "Filter") { kind fields { name } inputFields { name defaultValue type { name } } } })",
       R"({"data":{"__type":{"kind":"INPUT_OBJECT","fields":[],"inputFields":[)"
       R"({"name":"size","defaultValue":"1","type":{"name":"Int"}},)"
       R"({"name":"mode","defaultValue":"SLOW","type":{"name":"Mode"}},)"
       R"({"name":"inner","defaultValue":"null","type":{"name":null}}]}}})"},
      {R"({ __type(name: "Query") { fields { name args { name defaultValue } } } })",
       R"({"data":{"__type":{"fields":[{"name":"fresh","args":[{"name":"limit","defaultValue":"10"},)"
       R"({"name":"tags","defaultValue":"[\"a\",\"b\\\"c\"]"},{"name":"filter","defaultValue":"{size:2,mode:FAST}"},)"
       R"({"name":"v","defaultValue":null}]},{"name":"pet","args":[]},{"name":"thing","args":[]}]}}})"},
      {R"({ __type(name: "Url") { kind specifiedByURL description } })",
       R"({"data":{"__type":{"kind":"SCALAR","specifiedByURL":"https://example.com/url","description":null}}})"},
      {R"({ __type(name: "Named") { description } q: __type(name: "Query") { description fields { description } } })",
       R"({"data":{"__type":{"description":"Something with a name."},"q":{"description":"The root of it all",)"
       R"("fields":[{"description":"current"},{"description":null},{"description":null}]}}})"},
      {R"({ __schema { description subscriptionType { name } mutationType { name } } })",
       R"({"data":{"__schema":{"description":null,"subscriptionType":null,"mutationType":null}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // No variables are passed, as these queries declare none.
    EXPECT_EQ(run(c.query), c.expected);
  }
}

// Each ofType removes one wrapper: [String!] gives LIST, then NON_NULL, then String, whose ofType
// is null. The query asks for one level more than tags needs, to show that the chain ends there.
TEST_F(RichIntrospection, WrapperTypesUnwrapOneLevelAtATime) {
  const std::string out = run(R"({ __type(name: "Query") { fields { args { name type { kind name
                       ofType { kind name ofType { kind name ofType { kind name } } } } } } } })");
  EXPECT_NE(out.find(R"({"name":"tags","type":{"kind":"LIST","name":null,"ofType":{"kind":"NON_NULL","name":null,)"
                     R"("ofType":{"kind":"SCALAR","name":"String","ofType":null}}}})"),
            std::string::npos)
      << out;
  // A default does not make an argument non-null: "limit: Int = 10" is still a plain Int. Its
  // ofType is null at the first level, and the deeper selections add nothing.
  EXPECT_NE(out.find(R"({"name":"limit","type":{"kind":"SCALAR","name":"Int","ofType":null}})"), std::string::npos)
      << out;
}

}  // namespace
