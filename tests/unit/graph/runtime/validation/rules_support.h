// The schema and checks of the argument, value and merge rule tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/runtime/parser.h"
#include "graph/runtime/schema_loader.h"
#include "graph/runtime/validation/rules.h"
#include "graph/runtime/validation/validator.h"

namespace graph::runtime::validation::values_testing {

// Pets and their owners, an argument playground with every scalar, enums, lists, input
// objects with required fields and defaults, a custom scalar, and boxes whose fields have
// the same names with different types.
inline constexpr std::string_view kSchema = R"(
interface Pet { name(surname: Boolean): String }
enum DogCommand { SIT HEEL DOWN }
enum FurColor { BROWN BLACK TAN SPOTTED }
type Dog implements Pet {
  name(surname: Boolean): String
  nickname: String
  barkVolume: Int
  doesKnowCommand(dogCommand: DogCommand!): Boolean!
  isHouseTrained(atOtherHomes: Boolean = true): Boolean!
  isAtLocation(x: Int, y: Int): Boolean
  owner: Human
}
type Cat implements Pet {
  name(surname: Boolean): String
  nickname: String
  meows: Boolean
  furColor: FurColor
}
union CatOrDog = Cat | Dog
type Human {
  name(surname: Boolean): String
  pets: [Pet]
  relatives: [Human]!
  iq: Int
}
input Point { x: Int!, y: Int = 0, label: String }
input Search {
  requiredField: Boolean!
  nonNullWithDefault: Boolean! = false
  intField: Int
  stringField: String
  listField: [String]
  nonNullList: [Int!]
  color: FurColor
  point: Point
}
type Args {
  intArg(i: Int): String
  nonNullIntArg(i: Int!): String
  stringArg(s: String): String
  boolArg(b: Boolean): String
  floatArg(f: Float): String
  idArg(id: ID): String
  enumArg(c: FurColor): String
  listArg(l: [String]): String
  nonNullListArg(l: [String!]): String
  searchArg(search: Search): String
  multipleReqs(req1: Int!, req2: Int!): String
  withDefault(arg: Int! = 0): String
  multipleOpts(opt1: Int = 0, opt2: Int = 0): String
}
scalar Any
type Deep { a: String, b: String, c: String, deep: Deep }
interface Box { deep: Deep }
type StringBox implements Box {
  scalar: String
  unrelatedField: String
  deep: Deep
  listStringBox: [StringBox]
  stringBox: StringBox
}
type IntBox implements Box {
  scalar: Int
  unrelatedField: String
  deep: Deep
  listStringBox: [StringBox]
  stringBox: StringBox
}
type NonNullStringBox { scalar: String! }
union BoxUnion = StringBox | IntBox | NonNullStringBox
type Query {
  dog: Dog
  cat: Cat
  pet: Pet
  human(id: ID): Human
  catOrDog: CatOrDog
  args: Args
  any(a: Any): String
  f1: Deep
  f2: Deep
  f3: Deep
  someBox: Box
  boxUnion: BoxUnion
}
directive @tag(name: String!, weight: Int = 1) on FIELD | QUERY
)";

// The function is inline, so its static local is one object for the whole test program: the first
// call from any test file loads the schema, and later calls return a reference to that same
// instance. The static shared_ptr keeps it alive, so tests may hold the reference but must not
// expect a fresh schema.
inline const Schema& schema() {
  static const std::shared_ptr<const Schema> loaded = [] {
    std::pair<std::string_view, std::string_view> sources[] = {{"rules.graphqls", kSchema}};
    SchemaLoadResult r = loadSchema(std::span(sources));
    // ADD_FAILURE only records the loader's message and lets execution go on, so the abort is what
    // stops a schema that failed to load from being returned and dereferenced below.
    if (!r.ok()) {
      ADD_FAILURE() << r.error().message();
      std::abort();
    }
    return r.schema;
  }();
  return *loaded;
}

// An error as "message @line:column @line:column".
inline std::string describe(const GraphqlError& error) {
  std::string out = error.message;
  // Locations are appended in the order the error holds them: message "Bad" with locations 2:3 and
  // 4:5 becomes "Bad @2:3 @4:5". An error without locations is the bare message.
  for (const Location& loc : error.locations) out += " @" + std::to_string(loc.line) + ":" + std::to_string(loc.column);
  return out;
}

// Parses the text, runs the given rules over it against schema(), and describes each error. The
// order is the one validate() returns, so expected lists have to follow it too.
inline std::vector<std::string> errorsOf(std::span<const RuleEntry> rules, std::string_view text,
                                         const ValidateOptions& options = {}) {
  ParseResult parsed = parse(text);
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns void and cannot be used in
  // a function that returns a value. The early return below does the stopping instead.
  EXPECT_TRUE(parsed.ok()) << text << "\n" << (parsed.error ? parsed.error->message : std::string());
  // The placeholder keeps the result from being empty, so a document that does not parse cannot
  // pass for one without errors.
  if (!parsed.ok()) return {"<parse error>"};
  std::vector<std::string> out;
  for (const GraphqlError& e : validate(schema(), *parsed.document, rules, options)) out.push_back(describe(e));
  return out;
}

inline std::vector<std::string> errorsOf(const RuleEntry& rule, std::string_view text) {
  // Views the single rule as a span of length one without copying it; the span is used only during
  // this call.
  return errorsOf(std::span<const RuleEntry>(&rule, 1), text);
}

struct Case {
  // Printed when the row fails, to tell which one it was.
  std::string name;
  std::string document;
  // Expected errors in the form describe() builds, in order. An empty list means the rule must
  // accept the document.
  std::vector<std::string> errors;
};

inline void expectTable(const RuleEntry& rule, const std::vector<Case>& cases) {
  // EXPECT_EQ does not stop the loop, so one run reports every failing row.
  for (const Case& c : cases) EXPECT_EQ(errorsOf(rule, c.document), c.errors) << c.name << "\n" << c.document;
}

}  // namespace graph::runtime::validation::values_testing
