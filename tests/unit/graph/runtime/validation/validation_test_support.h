// Shared fixtures of the validation tests: a schema of pets and their owners, and checks
// that run rules over a document and compare the errors (message and line:column of each
// location) with the expected ones.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/runtime/parser.h"
#include "graph/runtime/schema_loader.h"
#include "graph/runtime/validation/rules.h"
#include "graph/runtime/validation/validator.h"
#include "support/source_tree.h"

namespace graph::runtime::validation::testing {

// Interfaces (with one implementing another), unions, enums, input objects with defaults
// and non-null fields, lists, non-null arguments, custom directives, and all three roots.
inline constexpr std::string_view kPetSchema = R"(
interface Being {
  name(surname: Boolean): String
}

interface Mammal {
  mother: Mammal
  father: Mammal
}

interface Pet implements Being {
  name(surname: Boolean): String
}

interface Canine implements Mammal {
  name(surname: Boolean): String
  mother: Canine
  father: Canine
}

enum DogCommand {
  SIT
  HEEL
  DOWN
}

type Dog implements Being & Pet & Mammal & Canine {
  name(surname: Boolean): String
  nickname: String
  barkVolume: Int
  barks: Boolean
  doesKnowCommand(dogCommand: DogCommand!): Boolean!
  isHouseTrained(atOtherHomes: Boolean = true): Boolean!
  isAtLocation(x: Int, y: Int): Boolean
  mother: Dog
  father: Dog
  owner: Human
}

enum FurColor {
  BROWN
  BLACK
  TAN
  SPOTTED
  NO_FUR
  UNKNOWN
}

type Cat implements Being & Pet {
  name(surname: Boolean): String
  nickname: String
  meows: Boolean
  meowsVolume: Int
  furColor: FurColor
}

union CatOrDog = Cat | Dog

type Human implements Being {
  name(surname: Boolean): String
  pets: [Pet]
  relatives: [Human]!
  iq: Int
}

type Alien implements Being {
  name(surname: Boolean): String
  numEyes: Int
}

union DogOrHuman = Dog | Human

union HumanOrAlien = Human | Alien

input ComplexInput {
  requiredField: Boolean!
  nonNullField: Boolean! = false
  intField: Int
  stringField: String
  booleanField: Boolean
  stringListField: [String]
}

type ComplicatedArgs {
  intArgField(intArg: Int): String
  nonNullIntArgField(nonNullIntArg: Int!): String
  stringArgField(stringArg: String): String
  booleanArgField(booleanArg: Boolean): String
  enumArgField(enumArg: FurColor): String
  floatArgField(floatArg: Float): String
  idArgField(idArg: ID): String
  stringListArgField(stringListArg: [String]): String
  stringListNonNullArgField(stringListNonNullArg: [String!]): String
  complexArgField(complexArg: ComplexInput): String
  multipleReqs(req1: Int!, req2: Int!): String
  nonNullFieldWithDefault(arg: Int! = 0): String
  multipleOpts(opt1: Int = 0, opt2: Int = 0): String
  multipleOptAndReq(req1: Int!, req2: Int!, opt1: Int = 0, opt2: Int = 0): String
}

type Query {
  human(id: ID): Human
  alien: Alien
  dog: Dog
  cat: Cat
  pet: Pet
  being: Being
  catOrDog: CatOrDog
  dogOrHuman: DogOrHuman
  humanOrAlien: HumanOrAlien
  complicatedArgs: ComplicatedArgs
}

type Mutation {
  renameDog(name: String!): Dog
  adoptCat(name: String): Cat
}

type Subscription {
  newDog: Dog
  newCat: Cat
  disallowedSecondRootField: Boolean
}

directive @onQuery on QUERY
directive @onMutation on MUTATION
directive @onSubscription on SUBSCRIPTION
directive @onField on FIELD
directive @onFragmentDefinition on FRAGMENT_DEFINITION
directive @onFragmentSpread on FRAGMENT_SPREAD
directive @onInlineFragment on INLINE_FRAGMENT
directive @onVariableDefinition on VARIABLE_DEFINITION
directive @repeatable repeatable on FIELD | FRAGMENT_SPREAD
directive @tag(name: String = "none") on FIELD | QUERY
)";

// Each pair is a source name and its text. The pairs hold views, so the caller's strings must stay
// alive during the call; the callers here pass literals and a constant. The result is shared
// ownership, which a caller has to keep for as long as it uses the schema.
inline std::shared_ptr<const Schema> loadOrDie(std::vector<std::pair<std::string_view, std::string_view>> sources) {
  SchemaLoadResult result = loadSchema(std::span<const std::pair<std::string_view, std::string_view>>(sources));
  // The failure is recorded first so that the loader's message reaches the test output; the abort
  // then ends the whole program, since no test could run usefully without its schema.
  if (!result.ok()) {
    ADD_FAILURE() << "schema does not load:\n" << result.error().message();
    std::abort();
  }
  return result.schema;
}

// The pet schema, loaded once.
inline const Schema& petSchema() {
  // The static holds the shared_ptr itself, not just a reference, because the schema would
  // otherwise be destroyed as soon as loadOrDie's temporary result went away. Initialisation
  // happens once, on the first call, even with several threads.
  static const std::shared_ptr<const Schema> schema = loadOrDie({{"pets.graphqls", kPetSchema}});
  return *schema;
}

// A query with only a query root.
inline const Schema& queryOnlySchema() {
  // Field b returns Query again, so a document can nest selections to any depth, as in { b { b { a
  // } } }. With no Mutation or Subscription type, operations of those kinds have no root type
  // here.
  static const std::shared_ptr<const Schema> schema =
      loadOrDie({{"query.graphqls", "type Query { a: String, b: Query }"}});
  return *schema;
}

using testing_support::readFile;

inline std::string sourceDir() { return testing_support::sourceTree(); }

// A parse error is recorded as a non-fatal failure with the text and the parser's message, and the
// function still returns. Callers therefore have to test the result for null before they use it,
// as errorsOf does.
inline std::shared_ptr<const ast::Document> parseOrFail(std::string_view text) {
  ParseResult result = parse(text);
  EXPECT_TRUE(result.ok()) << text << "\n" << (result.error ? result.error->message : std::string());
  return result.document;
}

// An error as "message @line:column @line:column".
inline std::string describe(const GraphqlError& error) {
  std::string out = error.message;
  // Adds one " @line:column" for each location, in the error's own order, so an error at 3:5 and
  // 7:9 ends in " @3:5 @7:9". Expected strings in the tables must match this spacing exactly.
  for (const Location& loc : error.locations) out += " @" + std::to_string(loc.line) + ":" + std::to_string(loc.column);
  return out;
}

// Keeps the order of the errors and does not sort or merge duplicates, so comparisons against the
// result depend on order and count.
inline std::vector<std::string> describeAll(const std::vector<GraphqlError>& errors) {
  std::vector<std::string> out;
  for (const GraphqlError& error : errors) out.push_back(describe(error));
  return out;
}

// The errors of `rules` over `text`, described.
inline std::vector<std::string> errorsOf(const Schema& schema, std::span<const RuleEntry> rules, std::string_view text) {
  // The local shared_ptr owns the document while validate() reads it through a reference.
  std::shared_ptr<const ast::Document> document = parseOrFail(text);
  if (document == nullptr) return {"<parse error>"};
  return describeAll(validate(schema, *document, rules));
}

// Wraps the one rule in a span of length one and passes it to the overload above, so errors of
// other rules on the same document do not show up. A table for one rule can thus use documents
// that break others.
inline std::vector<std::string> errorsOf(const Schema& schema, const RuleEntry& rule, std::string_view text) {
  return errorsOf(schema, std::span<const RuleEntry>(&rule, 1), text);
}

// The errors of every rule over `text`, described.
inline std::vector<std::string> allErrorsOf(const Schema& schema, std::string_view text) {
  // Runs the full set from specifiedRules(), so a document with one mistake may yield errors from
  // several rules, unlike the single-rule overload.
  return errorsOf(schema, specifiedRules(), text);
}

// One row of a rule's table: a document and its errors, described.
struct Case {
  std::string name;
  std::string document;
  // Has to equal the output of errorsOf, element by element and in the same order; an empty list
  // states that the document is valid under the rule.
  std::vector<std::string> errors;
};

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as Case. It
// makes a parameterised test show the row's name; without it gtest would fall back to dumping the
// bytes of the struct.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace graph::runtime::validation::testing
