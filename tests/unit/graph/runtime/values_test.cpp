/*
 * Checks how GraphQL literals, JSON variables, field arguments and raw values are coerced, against
 * one small schema shared by the tests. Most checks are tables of rows holding input texts and the
 * expected outcome as text; small helpers parse the inputs, call the coercion and turn its result
 * into a string to compare. Argument rows run the whole path: the query is parsed, its variables
 * are coerced, and the resulting map feeds the coercion of the field's arguments. In describeRaw()
 * texts a number from JSON is written with a leading #, one from a literal without it, so the
 * tables also pin down where a value came from.
 */
#include "graph/runtime/scalar_coercion.h"
#include "graph/runtime/values.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "graph/runtime/json_reader.h"
#include "graph/runtime/parser.h"
#include "graph/runtime/schema_loader.h"
#include "schema_test_util.h"

namespace graph::runtime {
namespace {

// The tables depend on details here. Point has a required field, one with a default and one with
// neither; Filter contains itself, for nested paths; def is nullable with a default, so leaving it
// out (42) and passing null (null) can be told apart. The order of fields and arguments is the
// order in which results are expected.
constexpr std::string_view kSchema = R"(
enum Color { RED GREEN BLUE DARK_RED }
scalar Json
input Point { x: Int!, y: Int = 7, label: String }
input Filter {
  color: Color = RED
  points: [Point!]
  tags: [String]
  nested: Filter
}
type Query {
  g(req: String!, def: Int = 42, opt: String, p: Point, list: [Int], colors: [Color!] = [RED, BLUE]): String
  noArgs: String
}
)";

// The schema is loaded on the first call and then shared. It stays alive until the program ends,
// so references to its types may be kept freely by the tests.
const Schema& testSchema() {
  static const std::shared_ptr<const Schema> schema = testing::loadOrAbort("values.graphqls", kSchema);
  return *schema;
}

// A type written in GraphQL notation, from a pool that lives as long as the test binary.
const Type& typeOf(std::string_view text) {
  // Built once over the shared schema. Being static, it keeps the returned reference valid after
  // this function has returned.
  static TypePool pool(testSchema());
  // Holds the parsed type nodes for the rest of the run, as they are handed to the pool by
  // reference. Each call adds an entry, even for a text seen before.
  static std::vector<ParsedNode<ast::Type>> keep;
  keep.push_back(parseType(text));
  EXPECT_TRUE(keep.back().ok()) << text;
  const Type* t = pool.fromAst(*keep.back().node);
  EXPECT_NE(t, nullptr) << text;
  return *t;
}

// Reads JSON for variables and expected values. A parse fault is recorded as a failure that shows
// the text, but does not end the test, so what follows still runs on the value returned.
JsonValue json(std::string_view text) {
  auto r = parseJson(text);
  EXPECT_FALSE(r.err) << text << ": " << r.err.message();
  return r.value;
}

// The operation and field references taken by the helpers below point into this document, so a
// test must hold the returned pointer for as long as it uses them. A parse fault is recorded here
// without stopping the test, which is why the table tests assert on the pointer next.
std::shared_ptr<const ast::Document> parseDoc(std::string_view text) {
  ParseResult r = parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.error ? r.error->message : "");
  return r.document;
}

// Skips fragments and other definitions that stand before the operation. With no operation at all
// it throws, as there is nothing a reference could be bound to.
const ast::OperationDefinition& firstOperation(const ast::Document& doc) {
  for (const ast::Definition* d : doc.definitions()) {
    // The cast gives null for a definition of another kind, and the loop then moves on.
    if (const auto* op = d->as<ast::OperationDefinition>()) return *op;
  }
  throw std::runtime_error("no operation");
}

// The first selection of the query must be a plain field, not a fragment spread or inline
// fragment, because the result of the cast is dereferenced without a check.
const ast::Field& firstField(const ast::Document& doc) {
  return *firstOperation(doc).selectionSet->selections[0]->as<ast::Field>();
}

// Keeps two outcomes apart: no value at all gives "<invalid>", while a valid null is a value and
// gives "null".
std::string describeOrInvalid(const std::optional<RawValue>& v) { return v ? describeRaw(*v) : "<invalid>"; }

// ---- Literal coercion -----------------------------------------------------------------------

struct LiteralCase {
  // Type notation as typeOf() reads it, so wrapped forms such as [Int!] or [[Int]] can be used.
  std::string type;
  // A single GraphQL value, without a query around it. It may refer to $five, $nothing and $word,
  // which the test defines, or to $missing, which it does not.
  std::string literal;
  std::string expected;  // describeRaw() of the result, or "<invalid>"
};

// GoogleTest finds this overload by the argument's type and uses it to name the row when a test
// fails, instead of dumping the bytes of the struct.
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.literal << " as " << c.type; }

// Has no set-up of its own; it only ties the row type to the tests and tables that use this name.
class LiteralCoercion : public ::testing::TestWithParam<LiteralCase> {};

// Runs coercion directly on a parsed value with a hand-made variable map, so the outcome does not
// depend on variable coercion.
TEST_P(LiteralCoercion, GivesRawValueOfTheLiteral) {
  const LiteralCase& c = GetParam();
  VariableValues vars;
  // Built the way a JSON number is, so it shows up as #5 wherever $five is used.
  vars.set("five", RawValue::number("5"));
  // A variable that was supplied as null, in contrast to $missing, which is not in the map at all.
  // The two must behave differently: Int takes $nothing as null but gives no value for $missing.
  vars.set("nothing", RawValue::null());
  vars.set("word", RawValue::text("w"));
  auto value = parseValue(c.literal);
  // Ends the test here on a parse fault, since the next statement dereferences the node.
  ASSERT_TRUE(value.ok()) << c.literal;
  // A variable's value is taken over as it stands, without being coerced again to the type of its
  // position: "[Int]" with $five gives #5 and not [#5]. Only null is still held against a non-null
  // type.
  EXPECT_EQ(describeOrInvalid(coerceLiteral(*value.node, typeOf(c.type), &vars)), c.expected)
      << c.literal << " as " << c.type;
}

// Absence depends on the place. In {x: 1, y: $missing} the field y falls back to its default 7;
// label has no default and is left out; in [1, $missing] the item becomes null, which makes [Int!]
// fail. Object fields come out in the order of the type, so {label: "l", y: null, x: 2} gives x,
// y, label. An ID of 24 digits does not fit an integer and becomes text, while 42 stays a number.
// A single value is wrapped once per list level: 1 as [[Int]] gives [[1]].
INSTANTIATE_TEST_SUITE_P(
    Table, LiteralCoercion,
    ::testing::Values(
        // Int: 64-bit integers only.
        LiteralCase{"Int", "12", "12"}, LiteralCase{"Int", "-9223372036854775808", "-9223372036854775808"},
        LiteralCase{"Int", "9223372036854775807", "9223372036854775807"},
        LiteralCase{"Int", "9223372036854775808", "<invalid>"}, LiteralCase{"Int", "1.5", "<invalid>"},
        LiteralCase{"Int", "\"12\"", "<invalid>"}, LiteralCase{"Int", "null", "null"},
        // Float: float literals keep their text, integer literals stay integers.
        LiteralCase{"Float", "1.5e3", "1.5e3"}, LiteralCase{"Float", "3", "3"},
        LiteralCase{"Float", "99999999999999999999", "99999999999999999999"},
        LiteralCase{"Float", "\"1.5\"", "<invalid>"}, LiteralCase{"Float", "true", "<invalid>"},
        // String, Boolean, ID.
        LiteralCase{"String", R"("a\nb")", R"("a\nb")"}, LiteralCase{"String", R"("""  block""")", R"("  block")"},
        LiteralCase{"String", "1", "<invalid>"}, LiteralCase{"String", "RED", "<invalid>"},
        LiteralCase{"Boolean", "false", "false"}, LiteralCase{"Boolean", "\"true\"", "<invalid>"},
        LiteralCase{"ID", "\"x\"", "\"x\""}, LiteralCase{"ID", "42", "42"},
        LiteralCase{"ID", "123456789012345678901234", "\"123456789012345678901234\""},
        LiteralCase{"ID", "1.5", "<invalid>"},
        // Enums become their names.
        LiteralCase{"Color", "RED", "\"RED\""}, LiteralCase{"Color", "\"RED\"", "<invalid>"},
        LiteralCase{"Color", "PURPLE", "<invalid>"},
        // Custom scalars take any literal; variables inside take their values.
        LiteralCase{"Json", "{a: [1, \"x\", null, B], b: $five, c: $missing}", "{a: [1, \"x\", null, \"B\"], b: #5}"},
        // Lists: a single value is a list of one.
        LiteralCase{"[Int]", "1", "[1]"}, LiteralCase{"[Int]", "[1, null]", "[1, null]"},
        LiteralCase{"[Int!]", "[1, null]", "<invalid>"}, LiteralCase{"[[Int]]", "1", "[[1]]"},
        LiteralCase{"[[Int]]", "[1, 2]", "[[1], [2]]"}, LiteralCase{"[Int]", "[]", "[]"},
        LiteralCase{"[Int]", "[1, \"a\"]", "<invalid>"},
        // Null and non-null.
        LiteralCase{"Int!", "null", "<invalid>"}, LiteralCase{"[Int]!", "null", "<invalid>"},
        LiteralCase{"[Int]", "null", "null"},
        // Input objects: defaults filled, required fields checked, unknown fields refused.
        LiteralCase{"Point", "{x: 1}", "{x: 1, y: 7}"}, LiteralCase{"Point", "{y: 2}", "<invalid>"},
        LiteralCase{"Point", "{x: 1, z: 2}", "<invalid>"},
        LiteralCase{"Point", "{x: 1, label: null}", "{x: 1, y: 7, label: null}"},
        LiteralCase{"Point", "{label: \"l\", y: null, x: 2}", "{x: 2, y: null, label: \"l\"}"},
        LiteralCase{"Filter", "{}", "{color: \"RED\"}"},
        LiteralCase{"Filter", "{nested: {tags: \"t\"}}", "{color: \"RED\", nested: {color: \"RED\", tags: [\"t\"]}}"},
        LiteralCase{"Point", "\"str\"", "<invalid>"}, LiteralCase{"Point", "[{x: 1}]", "<invalid>"},
        // Variables, also nested.
        LiteralCase{"Int", "$five", "#5"}, LiteralCase{"Int", "$missing", "<invalid>"},
        LiteralCase{"Int!", "$nothing", "<invalid>"}, LiteralCase{"Int", "$nothing", "null"},
        LiteralCase{"[Int]", "[1, $missing]", "[1, null]"}, LiteralCase{"[Int!]", "[$missing]", "<invalid>"},
        LiteralCase{"[Int]", "$five", "#5"}, LiteralCase{"Point", "{x: $five}", "{x: #5, y: 7}"},
        LiteralCase{"Point", "{x: 1, y: $missing}", "{x: 1, y: 7}"},
        LiteralCase{"Point", "{x: 1, label: $missing}", "{x: 1, y: 7}"},
        LiteralCase{"Point", "{x: $missing}", "<invalid>"}, LiteralCase{"Point", "{x: $nothing}", "<invalid>"},
        LiteralCase{"Filter", "{tags: [$word, $missing], color: GREEN}",
                    "{color: \"GREEN\", tags: [\"w\", null]}"}));

// ---- Messages of leaf literals --------------------------------------------------------------

struct LeafCase {
  // Expected to be a leaf, that is a scalar or enum, since only the message for leaf types is
  // tested.
  std::string type;
  // Printed back inside the message in the same notation, quotes and brackets included.
  std::string literal;
  std::string message;  // empty: valid
};

// Names the row in failure output, as for the literal table.
void PrintTo(const LeafCase& c, std::ostream* os) { *os << c.literal << " as " << c.type; }

// A separate fixture is needed because the row type differs from that of the literal coercion
// table.
class LeafLiteralErrors : public ::testing::TestWithParam<LeafCase> {};

// Tests the text that explains a refusal, where the table above only tests that a literal is
// refused.
TEST_P(LeafLiteralErrors, NameTheLiteral) {
  const LeafCase& c = GetParam();
  auto value = parseValue(c.literal);
  ASSERT_TRUE(value.ok()) << c.literal;
  // The check works on the named type, so any list or non-null wrapper is taken off first.
  auto err = leafLiteralError(typeOf(c.type).namedType(), *value.node);
  // No error is mapped to the empty string, which is how rows for valid literals are written.
  EXPECT_EQ(err.value_or(""), c.message) << c.literal << " as " << c.type;
}

// The limits are those of 64 bits: 2147483648, too large for 32 bits, is accepted, while
// 9223372036854775808 is refused with a message separate from that for non-integers. For enums the
// suggestion tolerates swapped letters (RDE gives RED) and a change of case (blue gives BLUE), but
// JUGGLE is too far from each value. Messages for enums end in a period or question mark, those
// for scalars do not.
INSTANTIATE_TEST_SUITE_P(
    Table, LeafLiteralErrors,
    ::testing::Values(
        LeafCase{"Int", "2", ""}, LeafCase{"Int", "-2", ""},
        LeafCase{"Int", "\"3\"", "Int cannot represent non-integer value: \"3\""},
        LeafCase{"Int", "3.0", "Int cannot represent non-integer value: 3.0"},
        LeafCase{"Int", "FOO", "Int cannot represent non-integer value: FOO"},
        LeafCase{"Int", "[1]", "Int cannot represent non-integer value: [1]"},
        LeafCase{"Int", "9223372036854775808",
                 "Int cannot represent non 64-bit signed integer value: 9223372036854775808"},
        LeafCase{"Int", "-9223372036854775809",
                 "Int cannot represent non 64-bit signed integer value: -9223372036854775809"},
        LeafCase{"Int", "2147483648", ""},
        LeafCase{"Float", "1", ""}, LeafCase{"Float", "1.1", ""},
        LeafCase{"Float", "\"3.333\"", "Float cannot represent non numeric value: \"3.333\""},
        LeafCase{"Float", "true", "Float cannot represent non numeric value: true"},
        LeafCase{"String", "1", "String cannot represent a non string value: 1"},
        LeafCase{"String", "1.0", "String cannot represent a non string value: 1.0"},
        LeafCase{"String", "BAR", "String cannot represent a non string value: BAR"},
        LeafCase{"String", "{a: 1}", "String cannot represent a non string value: {a: 1}"},
        LeafCase{"Boolean", "2", "Boolean cannot represent a non boolean value: 2"},
        LeafCase{"Boolean", "\"true\"", "Boolean cannot represent a non boolean value: \"true\""},
        LeafCase{"Boolean", "TRUE", "Boolean cannot represent a non boolean value: TRUE"},
        LeafCase{"ID", "1", ""}, LeafCase{"ID", "\"a\"", ""},
        LeafCase{"ID", "1.0", "ID cannot represent a non-string and non-integer value: 1.0"},
        LeafCase{"ID", "true", "ID cannot represent a non-string and non-integer value: true"},
        LeafCase{"ID", "SOMETHING", "ID cannot represent a non-string and non-integer value: SOMETHING"},
        LeafCase{"Color", "BLUE", ""},
        LeafCase{"Color", "2", "Enum \"Color\" cannot represent non-enum value: 2."},
        LeafCase{"Color", "\"BLUE\"",
                 "Enum \"Color\" cannot represent non-enum value: \"BLUE\". Did you mean the enum value \"BLUE\"?"},
        LeafCase{"Color", "RDE", "Value \"RDE\" does not exist in \"Color\" enum. Did you mean the enum value \"RED\"?"},
        LeafCase{"Color", "blue", "Value \"blue\" does not exist in \"Color\" enum. Did you mean the enum value \"BLUE\"?"},
        LeafCase{"Color", "JUGGLE", "Value \"JUGGLE\" does not exist in \"Color\" enum."},
        LeafCase{"Json", "{a: [1]}", ""}, LeafCase{"Json", "FOO", ""}));

// ---- Variable coercion ----------------------------------------------------------------------

struct VariableCase {
  // Only the first operation counts, and its selections play no part; they are there because the
  // grammar requires some.
  std::string query;
  // JSON text of the whole variables object. The text null is accepted too and means the same as
  // {}.
  std::string variables;
  // "name=value" per variable (describeRaw), space-separated, in the order listed; or the
  // expected errors, "message @line:column" each.
  std::vector<std::string> expected;
  // Decides how the expected list is read: as values when true, as errors when false.
  bool ok = true;
};

// Gives the notation used in the tables: the message, then " @line:column" for each location in
// turn. An error without locations is just its message.
std::string errorText(const GraphqlError& e) {
  std::string s = e.message;
  for (const Location& l : e.locations) s += " @" + std::to_string(l.line) + ":" + std::to_string(l.column);
  return s;
}

// Shows query and variables when a row fails, as either alone seldom explains the result.
void PrintTo(const VariableCase& c, std::ostream* os) { *os << c.query << " with " << c.variables; }

// Carries rows for both accepted and refused variables; the flag in the row selects the branch
// taken by the test.
class VariableCoercionTable : public ::testing::TestWithParam<VariableCase> {};

// Goes through the same steps as a request: parse the query, read the JSON, coerce the variables
// of the operation against their declared types.
TEST_P(VariableCoercionTable, CoercesOrReports) {
  const VariableCase& c = GetParam();
  auto doc = parseDoc(c.query);
  ASSERT_TRUE(doc);
  VariableCoercion r = coerceVariableValues(testSchema(), firstOperation(*doc), json(c.variables));
  // The whole list is compared, so an extra error, a lacking one or a change of order fails the
  // row.
  if (!c.ok) {
    std::vector<std::string> got;
    for (const GraphqlError& e : r.errors) got.push_back(errorText(e));
    EXPECT_EQ(got, c.expected) << c.query << " with " << c.variables;
    return;
  }
  // The streamed text is evaluated only when the assertion fails, and then there is an error to
  // take from the front.
  ASSERT_TRUE(r.ok()) << errorText(r.errors.front());
  // Only the variables listed in the row are looked up; one that is not listed goes unchecked.
  for (const std::string& entry : c.expected) {
    // Cuts at the first equals sign, so later ones would belong to the value. For "n=#5" the name
    // is "n" and the value "#5".
    auto eq = entry.find('=');
    // Without an equals sign eq is npos, and the substring is then the whole entry.
    std::string name = entry.substr(0, eq);
    const RawValue* v = r.values.find(name);
    // A bare name, such as "o", asserts that the variable is absent from the map. That is not the
    // same as null, which would be written "o=null".
    if (eq == std::string::npos) {
      EXPECT_EQ(v, nullptr) << name << " should be absent";
      continue;
    }
    // Must stop the test, as the pointer is dereferenced next.
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(describeRaw(*v), entry.substr(eq + 1)) << name;
  }
}

// Together with invalid(), spares the rows the bare flag at the end and shows at the start of each
// row which outcome is meant.
VariableCase valid(std::string query, std::string variables, std::vector<std::string> expected) {
  return VariableCase{std::move(query), std::move(variables), std::move(expected), true};
}
// The strings are errors here, in the form that errorText() gives.
VariableCase invalid(std::string query, std::string variables, std::vector<std::string> expected) {
  return VariableCase{std::move(query), std::move(variables), std::move(expected), false};
}

// JSON input is treated more loosely than literals: String takes the number 1.50 and keeps its
// text, and Int takes the text "12". Still, 1e3 is no integer and 1e400 is too large for Float. A
// default fills in for an absent variable, whereas an explicit null overrides it: $d gives 5, $e
// gives null. Paths start with the variable's name, as in fl.points[1].x, and carry no index when
// a single value stands for a list. Unusable types are reported at the type, other faults at the
// variable. Quoted values are cut beyond ten items.
INSTANTIATE_TEST_SUITE_P(
    Table, VariableCoercionTable,
    ::testing::Values(
        invalid("query ($x: String!) { noArgs }", "{}",
                {"Variable \"$x\" of required type \"String!\" was not provided. @1:8"}),
        invalid("query ($x: String!) { noArgs }", "null",
                {"Variable \"$x\" of required type \"String!\" was not provided. @1:8"}),
        invalid("query Q(\n  $x: String!) { noArgs }", R"({"x": null})",
                {"Variable \"$x\" of non-null type \"String!\" must not be null. @2:3"}),
        invalid("query ($x: String) { noArgs }", R"({"x": true})",
                {"Variable \"$x\" got invalid value true; String cannot represent a non string value: true @1:8"}),
        invalid("query ($x: String) { noArgs }", R"({"x": [1]})",
                {"Variable \"$x\" got invalid value [1]; String cannot represent a non string value: [1] @1:8"}),
        valid("query ($x: String, $y: String!) { noArgs }", R"({"x": 1.50, "y": "a"})", {"x=#1.50", "y=\"a\""}),
        // Int: 64-bit decimal integers, as JSON numbers or texts.
        invalid("query ($n: Int) { noArgs }", R"({"n": 1.5})",
                {"Variable \"$n\" got invalid value 1.5; Int cannot represent non-integer value: 1.5 @1:8"}),
        invalid("query ($n: Int) { noArgs }", R"({"n": 1e3})",
                {"Variable \"$n\" got invalid value 1e3; Int cannot represent non-integer value: 1e3 @1:8"}),
        invalid("query ($n: Int) { noArgs }", R"({"n": 9223372036854775808})",
                {"Variable \"$n\" got invalid value 9223372036854775808; Int cannot represent non 64-bit signed "
                 "integer value: 9223372036854775808 @1:8"}),
        invalid("query ($n: Int) { noArgs }", R"({"n": "x"})",
                {"Variable \"$n\" got invalid value \"x\"; Int cannot represent non-integer value: \"x\" @1:8"}),
        invalid("query ($n: Int) { noArgs }", R"({"n": false})",
                {"Variable \"$n\" got invalid value false; Int cannot represent non-integer value: false @1:8"}),
        valid("query ($n: Int, $m: Int, $k: Int) { noArgs }",
              R"({"n": -9223372036854775808, "m": "12", "k": 2147483648})",
              {"n=#-9223372036854775808", "m=\"12\"", "k=#2147483648"}),
        // Float, Boolean, ID.
        invalid("query ($f: Float) { noArgs }", R"({"f": "1.5"})",
                {"Variable \"$f\" got invalid value \"1.5\"; Float cannot represent non numeric value: \"1.5\" @1:8"}),
        invalid("query ($f: Float) { noArgs }", R"({"f": 1e400})",
                {"Variable \"$f\" got invalid value 1e400; Float cannot represent non numeric value: 1e400 @1:8"}),
        valid("query ($f: Float) { noArgs }", R"({"f": 2})", {"f=#2"}),
        invalid("query ($b: Boolean) { noArgs }", R"({"b": "true"})",
                {"Variable \"$b\" got invalid value \"true\"; Boolean cannot represent a non boolean value: \"true\" @1:8"}),
        valid("query ($b: Boolean!) { noArgs }", R"({"b": false})", {"b=false"}),
        invalid("query ($i: ID) { noArgs }", R"({"i": true})",
                {"Variable \"$i\" got invalid value true; ID cannot represent value: true @1:8"}),
        valid("query ($i: ID, $j: ID) { noArgs }", R"({"i": 7, "j": "7"})", {"i=#7", "j=\"7\""}),
        // Enums.
        invalid("query ($c: Color) { noArgs }", R"({"c": "RDE"})",
                {"Variable \"$c\" got invalid value \"RDE\"; Value \"RDE\" does not exist in \"Color\" enum. Did you "
                 "mean the enum value \"RED\"? @1:8"}),
        invalid("query ($c: Color) { noArgs }", R"({"c": 1})",
                {"Variable \"$c\" got invalid value 1; Enum \"Color\" cannot represent non-string value: 1. @1:8"}),
        valid("query ($c: Color) { noArgs }", R"({"c": "GREEN"})", {"c=\"GREEN\""}),
        // Input objects.
        invalid("query ($p: Point) { noArgs }", R"({"p": {"y": 1}})",
                {"Variable \"$p\" got invalid value { y: 1 }; Field \"x\" of required type \"Int!\" was not provided. @1:8"}),
        invalid("query ($p: Point) { noArgs }", R"({"p": {"x": 1, "z": 2}})",
                {"Variable \"$p\" got invalid value { x: 1, z: 2 }; Field \"z\" is not defined by type \"Point\". Did "
                 "you mean \"x\" or \"y\"? @1:8"}),
        invalid("query ($p: Point) { noArgs }", R"({"p": "str"})",
                {"Variable \"$p\" got invalid value \"str\"; Expected type \"Point\" to be an object. @1:8"}),
        invalid("query ($fl: Filter) { noArgs }", R"({"fl": {"points": [{"x": 1}, {"x": "a"}]}})",
                {"Variable \"$fl\" got invalid value \"a\" at \"fl.points[1].x\"; Int cannot represent non-integer "
                 "value: \"a\" @1:8"}),
        invalid("query ($fl: Filter) { noArgs }", R"({"fl": {"points": [null]}})",
                {"Variable \"$fl\" got invalid value null at \"fl.points[0]\"; Expected non-nullable type \"Point!\" "
                 "not to be null. @1:8"}),
        invalid("query ($fl: Filter) { noArgs }", R"({"fl": {"nested": {"color": "red", "points": {"y": 2}}}})",
                {"Variable \"$fl\" got invalid value \"red\" at \"fl.nested.color\"; Value \"red\" does not exist in "
                 "\"Color\" enum. Did you mean the enum value \"RED\"? @1:8",
                 "Variable \"$fl\" got invalid value { y: 2 } at \"fl.nested.points\"; Field \"x\" of required type "
                 "\"Int!\" was not provided. @1:8"}),
        valid("query ($p: Point) { noArgs }", R"({"p": {"x": 1}})", {"p={x: #1, y: 7}"}),
        valid("query ($fl: Filter) { noArgs }", R"({"fl": {"points": {"x": 1, "y": null}, "tags": "t"}})",
              {"fl={color: \"RED\", points: [{x: #1, y: null}], tags: [\"t\"]}"}),
        // Lists accept a single value.
        valid("query ($l: [Int], $m: [[Int]]) { noArgs }", R"({"l": 3, "m": [1, [2]]})", {"l=[#3]", "m=[[#1], [#2]]"}),
        // Defaults of the operation; absent variables stay absent.
        valid("query ($d: Int = 5, $e: Int = 5, $o: String, $colors: [Color] = [RED]) { noArgs }", R"({"e": null})",
              {"d=5", "e=null", "o", "colors=[\"RED\"]"}),
        valid("query ($j: Json) { noArgs }", R"({"j": {"a": [1, "x", null, true]}})", {"j={a: [#1, \"x\", null, true]}"}),
        // Variables whose type is not an input type.
        invalid("query ($u: Unknown, $q: [Query]) { noArgs }", "{}",
                {"Variable \"$u\" expected value of type \"Unknown\" which cannot be used as an input type. @1:12",
                 "Variable \"$q\" expected value of type \"[Query]\" which cannot be used as an input type. @1:25"}),
        // Errors of several variables, in definition order.
        invalid("query ($a: Int!, $b: Boolean, $c: String!) { noArgs }", R"({"b": 1})",
                {"Variable \"$a\" of required type \"Int!\" was not provided. @1:8",
                 "Variable \"$b\" got invalid value 1; Boolean cannot represent a non boolean value: 1 @1:18",
                 "Variable \"$c\" of required type \"String!\" was not provided. @1:31"}),
        // inspect(): nesting and long lists are shortened.
        invalid("query ($p: Point) { noArgs }", R"({"p": {"x": 1, "a": {"b": {"c": [1]}}}})",
                {"Variable \"$p\" got invalid value { x: 1, a: { b: [Object] } }; Field \"a\" is not defined by type "
                 "\"Point\". Did you mean \"x\" or \"y\"? @1:8"}),
        invalid("query ($p: Point) { noArgs }", R"({"p": [1,2,3,4,5,6,7,8,9,10,11,12]})",
                {"Variable \"$p\" got invalid value [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ... 2 more items]; Expected type "
                 "\"Point\" to be an object. @1:8"}),
        invalid("query ($p: Point) { noArgs }", R"({"p": [[[1]], {}, [], "\"q\"\n"]})",
                {"Variable \"$p\" got invalid value [[[Array]], {}, [], \"\\\"q\\\"\\n\"]; Expected type \"Point\" to be "
                 "an object. @1:8"})));

// Guards the cap on errors, without which a request with a long list of bad values would produce
// an equally long answer.
TEST(VariableCoercion, StopsAfterTheErrorLimit) {
  auto doc = parseDoc("query ($l: [Int]) { noArgs }");
  std::string variables = R"({"l": [)";
  // Writes 200 items "x", with a comma before each but the first, so that the result is valid
  // JSON. The number has to lie above the limit for the cap to be reached.
  for (int i = 0; i < 200; ++i) variables += std::string(i ? "," : "") + "\"x\"";
  variables += "]}";
  VariableCoercion r = coerceVariableValues(testSchema(), firstOperation(*doc), json(variables));
  // The extra entry is the closing notice that follows the last error counted. An assertion that
  // ends the test is used because fixed positions are read next.
  ASSERT_EQ(r.errors.size(), kMaxVariableErrors + 1);
  // Index 49 is the fiftieth error and belongs to item 49, which shows one error per item, in list
  // order.
  EXPECT_EQ(r.errors[49].message,
            "Variable \"$l\" got invalid value \"x\" at \"l[49]\"; Int cannot represent non-integer value: \"x\"");
  // The notice takes the last place and replaces the errors of the remaining items.
  EXPECT_EQ(r.errors.back().message, "Too many errors processing variables, error limit reached. Execution aborted.");
  // It concerns the request as a whole, so it points to no place in the query.
  EXPECT_TRUE(r.errors.back().locations.empty());
}

// Copying a raw value must not duplicate its text, or passing large uploads between steps would
// cost memory and time with each copy.
TEST(VariableCoercion, LargeTextIsSharedNotCopied) {
  auto doc = parseDoc("query ($photo: String) { noArgs }");
  // 1,048,576 bytes, far more than a string object could hold within itself, so the text has to
  // live in a buffer that can be shared.
  std::string big(1 << 20, 'a');
  VariableCoercion r = coerceVariableValues(testSchema(), firstOperation(*doc), json("{\"photo\": \"" + big + "\"}"));
  ASSERT_TRUE(r.ok());
  const RawValue* v = r.values.find("photo");
  ASSERT_NE(v, nullptr);
  // An ordinary copy, as code passing values around would make.
  RawValue copy = *v;
  EXPECT_EQ(copy.text().size(), big.size());
  // Compares addresses and not contents: equal pointers prove that both values refer to one
  // buffer.
  EXPECT_EQ(copy.text().data(), v->text().data());
}

// Goes one step further back than the test above: the coerced value must share its bytes with the
// JSON value it came from, for strings as well as for numbers.
TEST(VariableCoercion, TextsShareTheDecodedRequestsText) {
  auto doc = parseDoc("query ($photo: String, $n: Int, $id: ID) { noArgs }");
  const std::string big(1 << 20, 'b');
  // Kept in a named variable, since its buffers are compared with those of the result and it is
  // cleared later on.
  JsonValue variables = json("{\"photo\": \"" + big + "\", \"n\": 123456789012345, \"id\": \"an identifier of some length\"}");
  VariableCoercion r = coerceVariableValues(testSchema(), firstOperation(*doc), variables);
  ASSERT_TRUE(r.ok());
  // Covers a large text, a number that is stored by its text, and an ID of moderate length, as
  // these take different ways through the coercion.
  for (const char* name : {"photo", "n", "id"}) {
    // Adds the variable's name to failures inside the loop, which would otherwise look the same
    // for the three rounds.
    SCOPED_TRACE(name);
    const RawValue* v = r.values.find(name);
    ASSERT_NE(v, nullptr);
    const JsonValue* given = variables.find(name);
    // Numbers and strings expose their bytes through different accessors. The view refers to the
    // JSON value's own storage, so its address can be compared with that of the result.
    const std::string_view original = given->isNumber() ? given->numberText() : given->asString();
    // Equal contents are checked apart from the address, so that a failure shows which of the two
    // went wrong.
    EXPECT_EQ(v->text(), original);
    EXPECT_EQ(v->text().data(), original.data());  // the same bytes, not a copy
  }
  // The coerced value keeps the text alive after the request's values are gone.
  variables = JsonValue();
  // Compares the complete text, so each byte of the shared buffer is read after its first owner
  // has let go.
  EXPECT_EQ(r.values.find("photo")->text(), big);
}

// Calls the coercion of a single value without a variable around it. Its result has room for one
// message and one path, where variable coercion gathers a list of errors.
TEST(InputCoercion, ReportsTheFirstFaultWithItsPath) {
  // The JSON value is a temporary that is gone after this statement, so the result must keep alive
  // the texts it is described from below.
  InputCoercion ok = coerceInputValue(json(R"({"points": [{"x": 2}]})"), typeOf("Filter"));
  ASSERT_TRUE(ok.value);
  // Defaults are filled at both levels: color at the top and y inside the list item. The 2 keeps
  // its # because it came from JSON, while the default 7 came from the schema.
  EXPECT_EQ(describeRaw(*ok.value), "{color: \"RED\", points: [{x: #2, y: 7}]}");
  // The first item is valid and the second is not, so the path must carry index 1.
  InputCoercion bad = coerceInputValue(json(R"({"points": [{"x": 2}, {"x": null}]})"), typeOf("Filter"));
  // One faulty item leaves no value at all, not a list of the items that passed.
  EXPECT_FALSE(bad.value);
  // The message has no "Variable ... got invalid value" in front; that part appears only in the
  // errors of variable coercion.
  EXPECT_EQ(bad.message, "Expected non-nullable type \"Int!\" not to be null.");
  // The path begins with a dot because no name precedes it. With the variable's name in front it
  // becomes the form seen in the table, such as fl.points[1].x.
  EXPECT_EQ(bad.path, ".points[1].x");
}

// ---- Argument maps --------------------------------------------------------------------------

struct ArgumentCase {
  // The first selection must be the field under test, g or noArgs.
  std::string query;
  // JSON object of variables. It has to pass variable coercion, as a fault there ends the test
  // before any argument is looked at.
  std::string variables;
  std::string expected;  // "name=value ..." in definition order, or "error: message @line:column"
};

// Labels a failing row by the two inputs that determine its outcome.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.query << " with " << c.variables; }

// The expected outcome is one string for success and failure alike, so the rows need no flag.
class ArgumentMapTable : public ::testing::TestWithParam<ArgumentCase> {};

// Joins both stages, as the map from the first is what decides how $name in an argument is
// resolved in the second.
TEST_P(ArgumentMapTable, FillsDefaultsAndHandlesVariables) {
  const ArgumentCase& c = GetParam();
  auto doc = parseDoc(c.query);
  ASSERT_TRUE(doc);
  VariableCoercion vars = coerceVariableValues(testSchema(), firstOperation(*doc), json(c.variables));
  ASSERT_TRUE(vars.ok()) << errorText(vars.errors.front());
  const ast::Field& field = firstField(*doc);
  // The definition supplies types, defaults and order; the query's field supplies only what was
  // written. A name unknown to the query type gives null and ends the test in the assertion that
  // follows.
  const Field* def = testSchema().queryType()->field(field.name.value);
  ASSERT_NE(def, nullptr);
  // The field's position is passed along for errors that have no argument to point at: "{ g }"
  // lacks req and is reported at 1:3, where g stands.
  ArgumentCoercion args = coerceArgumentValues(def->arguments(), field.arguments, vars.values, field.loc);
  std::string got;
  if (!args.ok()) {
    // A failure yields one error, and the rest of the arguments are not listed.
    got = "error: " + errorText(*args.error);
  } else {
    // Entries are joined in the order in which they are stored, so the comparison also checks that
    // this is definition order, not the order of the query.
    for (const ArgumentEntry& e : args.values.entries()) {
      if (!got.empty()) got += ' ';
      got += std::string(e.name) + "=" + describeRaw(e.value);
    }
  }
  // For noArgs there are no entries and the text stays empty, which is what the last row expects.
  EXPECT_EQ(got, c.expected) << c.query << " with " << c.variables;
}

// With $d absent the schema's default gives def=42, with $d null the result is def=null, and with
// the operation's own default 3 it is def=3. An absent $o leaves opt out altogether. Inside
// literals $w is absent too, which gives y its default 7 but makes the list item null. A required
// argument fails with different messages for no argument, a variable without a value, and null. If
// a nested part fails, the whole argument is quoted as written, {x: $v}, at its opening brace.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentMapTable,
    ::testing::Values(
        ArgumentCase{"{ g(req: \"a\") }", "{}", "req=\"a\" def=42 colors=[\"RED\", \"BLUE\"]"},
        ArgumentCase{"{ g(req: \"a\", def: null, colors: GREEN) }", "{}", "req=\"a\" def=null colors=[\"GREEN\"]"},
        ArgumentCase{"query ($r: String!) { g(req: $r) }", R"({"r": 12.50})", "req=#12.50 def=42 colors=[\"RED\", \"BLUE\"]"},
        // A variable the request does not supply: the argument's default, or nothing.
        ArgumentCase{"query ($o: String, $d: Int) { g(req: \"a\", opt: $o, def: $d) }", "{}",
                     "req=\"a\" def=42 colors=[\"RED\", \"BLUE\"]"},
        ArgumentCase{"query ($o: String, $d: Int) { g(req: \"a\", opt: $o, def: $d) }", R"({"o": null, "d": null})",
                     "req=\"a\" def=null opt=null colors=[\"RED\", \"BLUE\"]"},
        ArgumentCase{"query ($d: Int = 3) { g(req: \"a\", def: $d) }", "{}", "req=\"a\" def=3 colors=[\"RED\", \"BLUE\"]"},
        // Variables inside literals.
        ArgumentCase{"query ($v: Int, $w: Int) { g(req: \"a\", p: {x: $v, y: $w}, list: [1, $w, 3]) }", R"({"v": 3})",
                     "req=\"a\" def=42 p={x: #3, y: 7} list=[1, null, 3] colors=[\"RED\", \"BLUE\"]"},
        // Faults that validation leaves to execution, and those it would catch.
        ArgumentCase{"{ g }", "{}", "error: Argument \"req\" of required type \"String!\" was not provided. @1:3"},
        ArgumentCase{"query ($r: String) { g(req: $r) }", "{}",
                     "error: Argument \"req\" of required type \"String!\" was provided the variable \"$r\" which was "
                     "not provided a runtime value. @1:29"},
        ArgumentCase{"{ g(req: null) }", "{}", "error: Argument \"req\" of non-null type \"String!\" must not be null. @1:10"},
        ArgumentCase{"query ($r: String = null) { g(req: $r) }", "{}",
                     "error: Argument \"req\" of non-null type \"String!\" must not be null. @1:36"},
        ArgumentCase{"{ g(req: 1) }", "{}", "error: Argument \"req\" has invalid value 1. @1:10"},
        ArgumentCase{"query ($v: Int) { g(req: \"a\", p: {x: $v}) }", "{}",
                     "error: Argument \"p\" has invalid value {x: $v}. @1:34"},
        ArgumentCase{"{ noArgs }", "{}", ""}));

// ---- Scalar coercions -----------------------------------------------------------------------

enum class Scalar { String, Id, Int, Float, Boolean };

struct ScalarCase {
  // Selects the coercion function to run.
  Scalar scalar;
  // Built directly, without parsing, so a row can state exactly which kind of raw value it means.
  RawValue raw;
  std::string expected;  // the value as text, or "error: message"
};

// Brings five functions with different result types to one string, so that a single table can
// cover them. Errors get the prefix "error: ", which keeps them distinct from a text result.
std::string runScalar(Scalar scalar, const RawValue& raw) {
  // Looks at the error first and converts the value only if there is none.
  auto show = [](const auto& r, auto text) { return r.err ? "error: " + r.err.message() : text(r.value); };
  switch (scalar) {
    case Scalar::String: return show(coerceString(raw), [](const std::string& s) { return s; });
    case Scalar::Id: return show(coerceId(raw), [](const std::string& s) { return s; });
    case Scalar::Int: return show(coerceInt(raw), [](int64_t n) { return std::to_string(n); });
    // The default format prints no needless decimals, so 3 as a float is expected as "3" and not
    // "3.0".
    case Scalar::Float: return show(coerceFloat(raw), [](double d) { return fmt::format("{}", d); });
    case Scalar::Boolean: return show(coerceBoolean(raw), [](bool b) { return std::string(b ? "true" : "false"); });
  }
  // Reached only for a value outside the enumerators, since each of these returns in the switch.
  return "?";
}

void PrintTo(const ScalarCase& c, std::ostream* os) {
  // Indexed by the enumerator's value, so the names must stay in the order in which Scalar
  // declares them. A new enumerator needs a name at the same place.
  static const char* const kNames[] = {"String", "ID", "Int", "Float", "Boolean"};
  *os << describeRaw(c.raw) << " as " << kNames[static_cast<int>(c.scalar)];
}

// Rows hold ready-made raw values, so this fixture needs neither the schema nor a parser.
class ScalarCoercion : public ::testing::TestWithParam<ScalarCase> {};

// Checks results and error texts alike, since runScalar() returns both as one string.
TEST_P(ScalarCoercion, FollowsTheTable) {
  const ScalarCase& c = GetParam();
  EXPECT_EQ(runScalar(c.scalar, c.raw), c.expected) << describeRaw(c.raw);
}

// Smallest non-empty list, for rows where a scalar must refuse a list whatever its items are.
RawValue aList() { return RawValue::list({RawValue::integer(1)}); }
// Counterpart for objects; its one member is itself a valid Int, which must not make the object
// acceptable.
RawValue anObject() { return RawValue::object({RawMember{"a", RawValue::integer(1)}}); }

INSTANTIATE_TEST_SUITE_P(
    Table, ScalarCoercion,
    ::testing::Values(
        ScalarCase{Scalar::String, RawValue::text("x y"), "x y"},
        ScalarCase{Scalar::String, RawValue::number("1.50"), "1.50"},
        ScalarCase{Scalar::String, RawValue::integer(-42), "-42"},
        ScalarCase{Scalar::String, RawValue::floating(1500, "1.5e3"), "1500"},
        ScalarCase{Scalar::String, RawValue::floating(0.1, "0.1"), "0.1"},
        ScalarCase{Scalar::String, RawValue::floating(1e-7, "1e-7"), "0.0000001"},
        ScalarCase{Scalar::String, RawValue::floating(1e21, "1e21"), "1000000000000000000000"},
        ScalarCase{Scalar::String, RawValue::boolean(true), "true"},
        ScalarCase{Scalar::String, RawValue::null(), "null"},
        ScalarCase{Scalar::String, aList(), "error: list is not a string"},
        ScalarCase{Scalar::String, anObject(), "error: object is not a string"},
        ScalarCase{Scalar::Id, RawValue::text("id-1"), "id-1"},
        ScalarCase{Scalar::Id, RawValue::number("12345678901234567890"), "12345678901234567890"},
        ScalarCase{Scalar::Id, RawValue::integer(42), "42"},
        ScalarCase{Scalar::Id, RawValue::floating(1.5, "1.5"), "1.500000"},
        ScalarCase{Scalar::Id, RawValue::boolean(false), "false"},
        ScalarCase{Scalar::Id, RawValue::null(), "null"},
        ScalarCase{Scalar::Id, aList(), "error: list is not a string"},
        ScalarCase{Scalar::Int, RawValue::integer(INT64_MIN), "-9223372036854775808"},
        ScalarCase{Scalar::Int, RawValue::text("12"), "12"},
        ScalarCase{Scalar::Int, RawValue::text("-5"), "-5"},
        ScalarCase{Scalar::Int, RawValue::text("+5"), "5"},
        ScalarCase{Scalar::Int, RawValue::text("4x"), "error: string \"4x\" is not an int"},
        ScalarCase{Scalar::Int, RawValue::text(""), "error: string \"\" is not an int"},
        ScalarCase{Scalar::Int, RawValue::number("7"), "7"},
        ScalarCase{Scalar::Int, RawValue::number("1.5"), "error: number 1.5 is not an int"},
        ScalarCase{Scalar::Int, RawValue::number("9223372036854775808"),
                   "error: number 9223372036854775808 is not an int"},
        ScalarCase{Scalar::Int, RawValue::floating(2, "2.0"), "error: float is not an int"},
        ScalarCase{Scalar::Int, RawValue::boolean(true), "error: bool is not an int"},
        ScalarCase{Scalar::Int, RawValue::null(), "error: null is not an int"},
        ScalarCase{Scalar::Int, anObject(), "error: object is not an int"},
        ScalarCase{Scalar::Float, RawValue::number("1.5"), "1.5"},
        ScalarCase{Scalar::Float, RawValue::integer(3), "3"},
        ScalarCase{Scalar::Float, RawValue::text("2.5"), "2.5"},
        ScalarCase{Scalar::Float, RawValue::text("x"), "error: string \"x\" is not a float"},
        ScalarCase{Scalar::Float, RawValue::boolean(true), "error: bool is not a float"},
        ScalarCase{Scalar::Boolean, RawValue::boolean(true), "true"},
        ScalarCase{Scalar::Boolean, RawValue::text("TrUe"), "true"},
        ScalarCase{Scalar::Boolean, RawValue::text("yes"), "false"},
        ScalarCase{Scalar::Boolean, RawValue::integer(1), "error: int is not a bool"},
        ScalarCase{Scalar::Boolean, RawValue::number("1"), "error: number is not a bool"},
        ScalarCase{Scalar::Boolean, RawValue::null(), "error: null is not a bool"}));

// Null means "not given" here and is no error, unlike in the plain forms, where Int refuses null
// and String turns it into the text "null".
TEST(ScalarCoercion, OptionalFormsTurnNullIntoNone) {
  auto s = coerceOptionalString(RawValue::null());
  EXPECT_FALSE(s.err);
  EXPECT_FALSE(s.value.has_value());
  // A value that is not null is coerced as in the plain form, so the text "9" becomes the number
  // 9.
  auto n = coerceOptionalInt(RawValue::text("9"));
  EXPECT_FALSE(n.err);
  EXPECT_EQ(n.value, std::optional<int64_t>(9));
  // On a fault the value is empty as well, just as for null. Only the error tells the two apart,
  // so it has to be looked at first.
  auto bad = coerceOptionalInt(RawValue::boolean(true));
  EXPECT_EQ(bad.err.message(), "bool is not an int");
  EXPECT_FALSE(bad.value.has_value());
  // Boolean follows the same rule; its plain form would answer "null is not a bool".
  auto b = coerceOptionalBoolean(RawValue::null());
  EXPECT_FALSE(b.err);
  EXPECT_FALSE(b.value.has_value());
  // The integer 5 arrives as the text "5", wrapped in an optional.
  auto id = coerceOptionalId(RawValue::integer(5));
  EXPECT_EQ(id.value, std::optional<std::string>("5"));
}

// Covers conversion back to JSON, lookup of members, and equality between raw values.
TEST(RawValues, ConvertToJsonKeepingLiteralTexts) {
  // One member per way of storing a value: number text, integer, double with its literal, and a
  // list with text, null and boolean inside.
  RawValue v = RawValue::object({RawMember{"n", RawValue::number("1.50")}, RawMember{"i", RawValue::integer(-3)},
                                 RawMember{"f", RawValue::floating(1500, "1.5e3")},
                                 RawMember{"l", RawValue::list({RawValue::text("t"), RawValue::null(), RawValue::boolean(true)})}});
  // Read from text so that numbers keep their spelling, 1.50 and 1.5e3, for the comparison.
  JsonValue expected = json(R"({"n": 1.50, "i": -3, "f": 1.5e3, "l": ["t", null, true]})");
  // The float has to come out by its literal 1.5e3 and not as 1500, in contrast to its coercion to
  // String above.
  EXPECT_EQ(rawToJson(v), expected);
  EXPECT_EQ(v.find("i")->intValue(), -3);
  // An absent member gives a null pointer, which differs from a member that is present and holds
  // null.
  EXPECT_EQ(v.find("missing"), nullptr);
  // Equality takes the kind into account: a number held as text is not equal to the same number
  // held as an integer.
  EXPECT_NE(RawValue::number("1"), RawValue::integer(1));
  // Numbers held as text are compared by spelling, so 1.0 and 1 differ although their values
  // agree.
  EXPECT_NE(RawValue::number("1.0"), RawValue::number("1"));
  // Two empty lists built separately are equal, so contents count and not identity.
  EXPECT_EQ(RawValue::list({}), RawValue::list({}));
}

}  // namespace
}  // namespace graph::runtime
