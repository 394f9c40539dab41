// Arguments coerced by their schema types: what each type gives for a value, for null and
// for an argument not given, and the first error with the argument's path.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "graph/runtime/field_arguments.h"
#include "graph/runtime/raw_value.h"
#include "graph/runtime/schema_loader.h"

namespace {

namespace rt = graph::runtime;

// Only s and id are non-null; the other seven arguments are nullable. The order in which f
// declares them is part of what the tests check, so moving or adding an argument changes the
// expected entry lists below.
constexpr std::string_view kSchema = R"(
enum Mode { FAST SLOW }
type Query {
  f(s: String!, id: ID!, os: String, oid: ID, n: Int, x: Float, b: Boolean, m: Mode, l: [Int]): String
}
)";

const rt::Field& field() {
  // The static pointer loads the schema once and keeps it alive for the whole run, which the
  // returned reference into it needs. If the load throws, the static stays uninitialized and the
  // next call tries again.
  static const std::shared_ptr<const rt::Schema> schema = [] {
    const rt::SchemaSource sources[] = {{"test.graphqls", kSchema}};
    rt::SchemaLoadResult r = rt::loadSchema(sources);
    if (!r.ok()) throw std::runtime_error(r.error().message());
    return r.schema;
  }();
  return *schema->queryType()->field("f");
}

// An entry as text: <none>, a text in quotes, a number, a truth value, or <raw> for a raw value.
std::string shown(const rt::FieldArguments& args, std::string_view name) {
  // A null pointer means the parse stored nothing under this name, which is distinct from a stored
  // entry that holds no value.
  const rt::ArgumentValue* v = args.find(name);
  if (v == nullptr) return "<no entry>";
  if (std::holds_alternative<std::monostate>(*v)) return "<none>";
  if (const auto* s = std::get_if<std::string>(v)) return "\"" + *s + "\"";
  if (const auto* i = std::get_if<std::int64_t>(v)) return std::to_string(*i);
  // std::to_string prints six decimals, so 1.5 is shown as 1.500000.
  if (const auto* d = std::get_if<double>(v)) return std::to_string(*d);
  if (const auto* b = std::get_if<bool>(v)) return *b ? "true" : "false";
  return "<raw>";
}

TEST(FieldArguments, EachTypeGivesItsValue) {
  struct Case {
    const char* argument;
    rt::RawValue given;
    const char* expected;
  };
  // Null splits by type: a nullable String, ID or Int gives no value, but a Boolean gives false.
  // An empty text stays a value, and the number 12.50 keeps its trailing zero as a String.
  const std::vector<Case> cases = {
      {"s", rt::RawValue::text("abc"), "\"abc\""},
      {"s", rt::RawValue::number("12.50"), "\"12.50\""},
      {"id", rt::RawValue::integer(42), "\"42\""},
      {"os", rt::RawValue::null(), "<none>"},
      {"os", rt::RawValue::text(""), "\"\""},
      {"oid", rt::RawValue::null(), "<none>"},
      {"oid", rt::RawValue::text("7"), "\"7\""},
      {"n", rt::RawValue::integer(-3), "-3"},
      {"n", rt::RawValue::null(), "<none>"},
      {"x", rt::RawValue::floating(1.5, "1.5"), "1.500000"},
      {"b", rt::RawValue::boolean(true), "true"},
      {"b", rt::RawValue::null(), "false"},
      {"m", rt::RawValue::text("FAST"), "<raw>"},
      {"l", rt::RawValue::list({rt::RawValue::integer(1)}), "<raw>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.argument) + " = " + c.expected);
    rt::ArgumentMap raw;
    // Each case sets a single argument, so cases such as os also rely on the parse succeeding
    // without the non-null s and id.
    raw.set(c.argument, c.given);
    rt::ParsedArguments p = rt::parseArguments(rt::FieldContext(), raw, field().arguments());
    ASSERT_TRUE(p.ok()) << p.error->message;
    EXPECT_EQ(shown(p.args, c.argument), c.expected);
  }
}

TEST(FieldArguments, ArgumentsNotGivenGetTheirEmptyValueInDeclarationOrder) {
  rt::ParsedArguments p = rt::parseArguments(rt::FieldContext(), rt::ArgumentMap(), field().arguments());
  ASSERT_TRUE(p.ok());
  std::vector<std::string> entries;
  // Walking the entries instead of looking each up by name is what makes the order count in the
  // comparison.
  for (const rt::FieldArguments::Entry& e : p.args) entries.push_back(std::string(e.name) + "=" + shown(p.args, e.name));
  EXPECT_EQ(entries, (std::vector<std::string>{"s=\"\"", "id=\"\"", "os=<none>", "oid=<none>", "n=<none>", "x=<none>",
                                               "b=false", "m=<none>", "l=<none>"}));
}

TEST(FieldArguments, TheFirstErrorStopsTheParseWithTheArgumentsPath) {
  rt::ArgumentMap raw;
  raw.set("s", rt::RawValue::text("fine"));
  raw.set("n", rt::RawValue::text("four"));
  raw.set("b", rt::RawValue::integer(1));
  rt::ParsedArguments p = rt::parseArguments(rt::FieldContext(), raw, field().arguments());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error->message, "string \"four\" is not an int");
  EXPECT_EQ(p.error->path, rt::Path{"n"});
  // Arguments after the failing one are not read.
  EXPECT_EQ(p.args.find("b"), nullptr);
}

}  // namespace
