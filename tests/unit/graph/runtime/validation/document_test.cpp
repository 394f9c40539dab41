// Whole documents through every rule: a schema of dogs, cats, humans and aliens with the
// documents its chapter on validation discusses, the service's own schema with the full
// introspection query, and hostile documents (deep, wide, long fragment chains, cycles,
// mangled text) that must be answered without a crash and in bounded time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/runtime/validation/context.h"
#include "validation_test_support.h"

namespace graph::runtime::validation {
namespace {

using testing::allErrorsOf;
using testing::describeAll;
using testing::loadOrDie;
using testing::parseOrFail;
using testing::petSchema;
using testing::readFile;
using testing::sourceDir;

// Pet is implemented by Dog and Cat, Sentient by Human and Alien, and no type implements both. The
// examples lean on that gap: a spread of a Sentient fragment inside a Pet one must be rejected
// because the two share no object type. Dog has barkVolume but no meowVolume, and Cat the reverse,
// which feeds the unknown-field examples and their suggestions. Adding a type or a field with a
// similar name here can change the suggestions in the expected messages.
constexpr std::string_view kDogsAndAliens = R"(
type Query {
  dog: Dog
  human: Human
  pet: Pet
  catOrDog: CatOrDog
  arguments: Arguments
  findDog(complex: ComplexInput): Dog
  booleanList(booleanListArg: [Boolean!]): Boolean
}

type Mutation {
  mutateDog: MutateDogResult
}

type MutateDogResult {
  id: ID
}

type Subscription {
  newMessage: Message
  disallowedSecondRootField: Boolean
}

type Message {
  body: String
  sender: String
}

enum DogCommand {
  SIT
  DOWN
  HEEL
}

type Dog implements Pet {
  name: String!
  nickname: String
  barkVolume: Int
  doesKnowCommand(dogCommand: DogCommand!): Boolean!
  isHouseTrained(atOtherHomes: Boolean): Boolean!
  owner: Human
}

interface Sentient {
  name: String!
}

interface Pet {
  name: String!
}

type Alien implements Sentient {
  name: String!
  homePlanet: String
}

type Human implements Sentient {
  name: String!
  pets: [Pet!]
}

enum CatCommand {
  JUMP
}

type Cat implements Pet {
  name: String!
  nickname: String
  doesKnowCommand(catCommand: CatCommand!): Boolean!
  meowVolume: Int
}

union CatOrDog = Cat | Dog
union DogOrHuman = Dog | Human
union HumanOrAlien = Human | Alien

type Arguments {
  multipleRequirements(x: Int!, y: Int!): Int!
  booleanArgField(booleanArg: Boolean): Boolean
  floatArgField(floatArg: Float): Float
  intArgField(intArg: Int): Int
  nonNullBooleanArgField(nonNullBooleanArg: Boolean!): Boolean!
  booleanListArgField(booleanListArg: [Boolean]!): [Boolean]
  optionalNonNullBooleanArgField(optionalBooleanArg: Boolean! = false): Boolean!
}

input ComplexInput {
  name: String
  owner: String
}
)";

// Builds the schema on the first call and hands the same object to later callers. The static
// shared pointer keeps it alive until the program ends, so the returned reference stays valid for
// a whole test.
const Schema& dogsAndAliens() {
  static const std::shared_ptr<const Schema> schema = loadOrDie({{"dogs.graphqls", kDogsAndAliens}});
  return *schema;
}

// One document with the complete list of errors it must give. An empty list means the document is
// valid.
struct Example {
  // Positions count from the first character of this text, so the raw strings begin right behind
  // their opening parenthesis. A line break put there would move each expected line number down by
  // one.
  std::string document;
  // Each entry is the message followed by " @line:column" for each of its locations. An undefined
  // variable has two: "@3:34 @1:1" is the use of the variable and then the operation that fails to
  // define it.
  std::vector<std::string> errors;
};

TEST(ValidationDocuments, ExamplesOfTheDogsAndAliensSchema) {
  // Several examples come in pairs that differ in one point, so that the accepted form stands
  // beside the rejected one. The subscription that reaches newMessage through a fragment is valid.
  // With a second root field in the fragment it fails at 10:3, the position of that second field
  // inside the fragment and not of the spread in the operation.
  const Example examples[] = {
      {R"(query getDogName {
  dog {
    name
    color
  }
}

extend type Dog {
  color: String
}
)",
       {"The \"Dog\" definition is not executable. @8:1", "Cannot query field \"color\" on type \"Dog\". @4:5"}},
      {R"(query getDogName {
  dog {
    name
  }
}

query getOwnerName {
  dog {
    owner {
      name
    }
  }
}
)",
       {}},
      {R"(query getName {
  dog {
    name
  }
}

query getName {
  dog {
    owner {
      name
    }
  }
}
)",
       {"There can be only one operation named \"getName\". @1:7 @7:7"}},
      {R"(query dogOperation {
  dog {
    name
  }
}

mutation dogOperation {
  mutateDog {
    id
  }
}
)",
       {"There can be only one operation named \"dogOperation\". @1:7 @7:10"}},
      {R"({
  dog {
    name
  }
}

query getName {
  dog {
    owner {
      name
    }
  }
}
)",
       {"This anonymous operation must be the only defined operation. @1:1"}},
      {R"(subscription sub {
  ...newMessageFields
}

fragment newMessageFields on Subscription {
  newMessage {
    body
    sender
  }
}
)",
       {}},
      {R"(subscription sub {
  newMessage {
    body
    sender
  }
  disallowedSecondRootField
}
)",
       {"Subscription \"sub\" must select only one top level field. @6:3"}},
      {R"(subscription sub {
  ...multipleSubscriptions
}

fragment multipleSubscriptions on Subscription {
  newMessage {
    body
    sender
  }
  disallowedSecondRootField
}
)",
       {"Subscription \"sub\" must select only one top level field. @10:3"}},
      {R"(subscription sub {
  __typename
}
)",
       {"Subscription \"sub\" must not select an introspection top level field. @2:3"}},
      {R"(fragment fieldNotDefined on Dog {
  meowVolume
}

fragment aliasedLyingFieldTargetNotDefined on Dog {
  barkVolume: kawVolume
}
)",
       {"Cannot query field \"meowVolume\" on type \"Dog\". Did you mean \"barkVolume\"? @2:3",
        "Cannot query field \"kawVolume\" on type \"Dog\". Did you mean \"barkVolume\"? @6:3",
        "Fragment \"fieldNotDefined\" is never used. @1:1",
        "Fragment \"aliasedLyingFieldTargetNotDefined\" is never used. @5:1"}},
      {R"(fragment definedOnImplementorsButNotInterface on Pet {
  nickname
}
)",
       {"Cannot query field \"nickname\" on type \"Pet\". Did you mean to use an inline fragment on \"Cat\" or \"Dog\"? "
        "@2:3",
        "Fragment \"definedOnImplementorsButNotInterface\" is never used. @1:1"}},
      {R"(fragment directFieldSelectionOnUnion on CatOrDog {
  name
  barkVolume
}
)",
       {"Cannot query field \"name\" on type \"CatOrDog\". Did you mean to use an inline fragment on \"Pet\", \"Cat\", "
        "or \"Dog\"? @2:3",
        "Cannot query field \"barkVolume\" on type \"CatOrDog\". Did you mean to use an inline fragment on \"Dog\"? @3:3",
        "Fragment \"directFieldSelectionOnUnion\" is never used. @1:1"}},
      {R"(fragment scalarSelectionsNotAllowedOnInt on Dog {
  barkVolume {
    sinceWhen
  }
}
)",
       {"Field \"barkVolume\" must not have a selection since type \"Int\" has no subfields. @2:14",
        "Fragment \"scalarSelectionsNotAllowedOnInt\" is never used. @1:1"}},
      {R"(query directQueryOnObjectWithoutSubFields {
  human
}

query directQueryOnInterfaceWithoutSubFields {
  pet
}

query directQueryOnUnionWithoutSubFields {
  catOrDog
}
)",
       {"Field \"human\" of type \"Human\" must have a selection of subfields. Did you mean \"human { ... }\"? @2:3",
        "Field \"pet\" of type \"Pet\" must have a selection of subfields. Did you mean \"pet { ... }\"? @6:3",
        "Field \"catOrDog\" of type \"CatOrDog\" must have a selection of subfields. Did you mean \"catOrDog { ... }\"? "
        "@10:3"}},
      {R"({
  dog {
    ...fragmentOne
  }
}

fragment fragmentOne on Dog {
  name
}

fragment fragmentOne on Dog {
  owner {
    name
  }
}
)",
       {"There can be only one fragment named \"fragmentOne\". @7:10 @11:10"}},
      {R"(fragment notOnExistingType on NotInSchema {
  name
}

fragment inlineNotExistingType on Dog {
  ... on NotInSchema {
    name
  }
}
)",
       {"Unknown type \"NotInSchema\". Did you mean \"__Schema\"? @1:31",
        "Unknown type \"NotInSchema\". Did you mean \"__Schema\"? @6:10",
        "Fragment \"notOnExistingType\" is never used. @1:1", "Fragment \"inlineNotExistingType\" is never used. @5:1"}},
      {R"(fragment fragOnScalar on Int {
  something
}

fragment inlineFragOnScalar on Dog {
  ... on Boolean {
    somethingElse
  }
}
)",
       {"Fragment \"fragOnScalar\" cannot condition on non composite type \"Int\". @1:26",
        "Fragment cannot condition on non composite type \"Boolean\". @6:10",
        "Fragment \"fragOnScalar\" is never used. @1:1", "Fragment \"inlineFragOnScalar\" is never used. @5:1"}},
      {R"({
  dog {
    ...undefinedFragment
  }
}
)",
       {"Unknown fragment \"undefinedFragment\". @3:8"}},
      {R"({
  dog {
    ...nameFragment
  }
}

fragment nameFragment on Dog {
  name
  ...barkVolumeFragment
}

fragment barkVolumeFragment on Dog {
  barkVolume
  ...nameFragment
}
)",
       {"Cannot spread fragment \"nameFragment\" within itself via \"barkVolumeFragment\". @9:3 @14:3"}},
      {R"({
  dog {
    ...dogFragment
  }
}

fragment dogFragment on Dog {
  name
  owner {
    ...ownerFragment
  }
}

fragment ownerFragment on Human {
  name
  pets {
    ...dogFragment
  }
}
)",
       {"Cannot spread fragment \"dogFragment\" within itself via \"ownerFragment\". @10:5 @17:5"}},
      {R"(fragment catInDogFragmentInvalid on Dog {
  ... on Cat {
    meowVolume
  }
}
)",
       {"Fragment cannot be spread here as objects of type \"Dog\" can never be of type \"Cat\". @2:3",
        "Fragment \"catInDogFragmentInvalid\" is never used. @1:1"}},
      {R"(fragment sentientFragment on Sentient {
  ... on Dog {
    barkVolume
  }
}

fragment humanOrAlienFragment on HumanOrAlien {
  ... on Cat {
    meowVolume
  }
}
)",
       {"Fragment cannot be spread here as objects of type \"Sentient\" can never be of type \"Dog\". @2:3",
        "Fragment cannot be spread here as objects of type \"HumanOrAlien\" can never be of type \"Cat\". @8:3",
        "Fragment \"sentientFragment\" is never used. @1:1", "Fragment \"humanOrAlienFragment\" is never used. @7:1"}},
      {R"(fragment nonIntersectingInterfaces on Pet {
  ...sentientFragment
}

fragment sentientFragment on Sentient {
  name
}
)",
       {"Fragment \"sentientFragment\" cannot be spread here as objects of type \"Pet\" can never be of type "
        "\"Sentient\". @2:3",
        "Fragment \"nonIntersectingInterfaces\" is never used. @1:1", "Fragment \"sentientFragment\" is never used. @5:1"}},
      {R"(query @skip(if: $foo) {
  field
}
)",
       {"Directive \"@skip\" may not be used on QUERY. @1:7", "Cannot query field \"field\" on type \"Query\". @2:3",
        "Variable \"$foo\" is not defined. @1:17 @1:1"}},
      {R"(query houseTrainedQuery($atOtherHomes: Boolean, $atOtherHomes: Boolean) {
  dog {
    isHouseTrained(atOtherHomes: $atOtherHomes)
  }
}
)",
       {"There can be only one variable named \"$atOtherHomes\". @1:26 @1:50"}},
      {R"(query A($atOtherHomes: Boolean) {
  ...HouseTrainedFragment
}

query B($atOtherHomes: Boolean) {
  ...HouseTrainedFragment
}

fragment HouseTrainedFragment on Query {
  dog {
    isHouseTrained(atOtherHomes: $atOtherHomes)
  }
}
)",
       {}},
      {"query takesCat($cat: Cat, $dog: Dog!, $pets: [Pet], $catOrDog: CatOrDog) {\n  dog { name }\n}\n",
       {"Variable \"$cat\" cannot be non-input type \"Cat\". @1:22", "Variable \"$dog\" cannot be non-input type \"Dog!\". @1:33",
        "Variable \"$pets\" cannot be non-input type \"[Pet]\". @1:46",
        "Variable \"$catOrDog\" cannot be non-input type \"CatOrDog\". @1:64",
        "Variable \"$cat\" is never used in operation \"takesCat\". @1:16",
        "Variable \"$dog\" is never used in operation \"takesCat\". @1:27",
        "Variable \"$pets\" is never used in operation \"takesCat\". @1:39",
        "Variable \"$catOrDog\" is never used in operation \"takesCat\". @1:53"}},
      {R"(query variableIsNotDefined {
  dog {
    isHouseTrained(atOtherHomes: $atOtherHomes)
  }
}
)",
       {"Variable \"$atOtherHomes\" is not defined by operation \"variableIsNotDefined\". @3:34 @1:1"}},
      {R"(query variableIsNotDefinedUsedInNestedFragment {
  dog {
    ...outerHouseTrainedFragment
  }
}

fragment outerHouseTrainedFragment on Dog {
  ...isHouseTrainedFragment
}

fragment isHouseTrainedFragment on Dog {
  isHouseTrained(atOtherHomes: $atOtherHomes)
}
)",
       {"Variable \"$atOtherHomes\" is not defined by operation \"variableIsNotDefinedUsedInNestedFragment\". @12:32 "
        "@1:1"}},
      {R"(query houseTrainedQueryOne($atOtherHomes: Boolean) {
  dog {
    ...isHouseTrainedFragment
  }
}

query houseTrainedQueryTwoNotDefined {
  dog {
    ...isHouseTrainedFragment
  }
}

fragment isHouseTrainedFragment on Dog {
  isHouseTrained(atOtherHomes: $atOtherHomes)
}
)",
       {"Variable \"$atOtherHomes\" is not defined by operation \"houseTrainedQueryTwoNotDefined\". @14:32 @7:1"}},
      {R"(query variableNotUsedWithinFragment($atOtherHomes: Boolean) {
  dog {
    ...isHouseTrainedWithoutVariableFragment
  }
}

fragment isHouseTrainedWithoutVariableFragment on Dog {
  isHouseTrained
}
)",
       {"Variable \"$atOtherHomes\" is never used in operation \"variableNotUsedWithinFragment\". @1:37"}},
      {R"(query queryWithUsedVar($atOtherHomes: Boolean) {
  dog {
    ...isHouseTrainedFragment
  }
}

query queryWithExtraVar($atOtherHomes: Boolean, $extra: Int) {
  dog {
    ...isHouseTrainedFragment
  }
}

fragment isHouseTrainedFragment on Dog {
  isHouseTrained(atOtherHomes: $atOtherHomes)
}
)",
       {"Variable \"$extra\" is never used in operation \"queryWithExtraVar\". @7:49"}},
  };
  // A failed expectation does not end the loop, so one run reports each example that differs.
  for (const Example& example : examples) {
    // The whole vectors are compared, so a missing error, an extra one or a changed order fails.
    // The document is printed because the examples carry no names.
    EXPECT_EQ(allErrorsOf(dogsAndAliens(), example.document), example.errors) << example.document;
  }
}

// What counts is the place a directive stands on, not the response key. Two selections of field
// with one @skip each are two places, while two @skip on one selection share a single place.
TEST(ValidationDocuments, DirectivesRepeatedOnOneField) {
  // This schema is needed here only, so it is held by a local pointer and freed when the test
  // ends.
  const std::shared_ptr<const Schema> schema =
      loadOrDie({{"field.graphqls", "type Query { field: Thing }\ntype Thing { subfieldA: String, subfieldB: String }"}});
  // The variables are nullable, yet @skip takes a Boolean!. GraphQL allows this because each has a
  // non-null default; without the defaults the expected list would no longer be empty. Both
  // selections of field also have to merge, which they do since subfieldA and subfieldB are
  // different response keys.
  EXPECT_EQ(allErrorsOf(*schema,
                        "query ($foo: Boolean = true, $bar: Boolean = false) {\n"
                        "  field @skip(if: $foo) {\n    subfieldA\n  }\n"
                        "  field @skip(if: $bar) {\n    subfieldB\n  }\n}\n"),
            std::vector<std::string>{});
  EXPECT_EQ(allErrorsOf(*schema,
                        "query ($foo: Boolean = true, $bar: Boolean = false) {\n"
                        "  field @skip(if: $foo) @skip(if: $bar) { subfieldA }\n}\n"),
            std::vector<std::string>{"The directive \"@skip\" can only be used once at this location. @2:9 @2:25"});
}

// Reads the schema from three files below sourceDir() once and shares it between the tests. The
// files therefore have to be readable when the tests run, and renaming a field in them can break
// the operations checked below.
const Schema& serviceSchema() {
  static const std::string root = sourceDir() + "/graphqls/";
  static const std::string schemaText = readFile(root + "schema.graphqls");
  static const std::string staffText = readFile(root + "staff.graphqls");
  static const std::string transText = readFile(root + "transabsensi.graphqls");
  // The texts are statics declared before the schema. Statics are destroyed in reverse order, so
  // the texts outlive the schema that was loaded from them.
  static const std::shared_ptr<const Schema> schema = loadOrDie(
      {{"schema.graphqls", schemaText}, {"staff.graphqls", staffText}, {"transabsensi.graphqls", transText}});
  return *schema;
}

// The same query must pass on two unrelated schemas, since it asks about the introspection types
// and not about fields of either one.
TEST(ValidationDocuments, ServiceSchemaAcceptsTheIntrospectionQuery) {
  const std::string query = readFile(sourceDir() + "/tests/data/introspection.graphql");
  // With an empty text there would be no query to check, so the test stops here instead of
  // reporting on nothing.
  ASSERT_FALSE(query.empty());
  EXPECT_EQ(allErrorsOf(serviceSchema(), query), std::vector<std::string>{});
  EXPECT_EQ(allErrorsOf(petSchema(), query), std::vector<std::string>{});
}

TEST(ValidationDocuments, ServiceSchemaOperations) {
  // All eight declared variables are passed to an argument; one left out would add an error about
  // a variable that is never used. Only $photo is nullable, so this also checks that its argument
  // takes a nullable variable.
  EXPECT_EQ(allErrorsOf(serviceSchema(),
                        "mutation ClockIn($staff: String!, $company: String!, $lat: String!, $lng: String!, "
                        "$distance: String!, $photo: String, $token: String!, $selfie: String!) {\n"
                        "  mutationClockInAttendance(T_TransactionM_StaffID: $staff, T_TransactionM_CompanyID: $company,"
                        " T_TransactionCurrentLatitude: $lat, T_TransactionCurrentLongitude: $lng,"
                        " T_TransactionCurrentDistance: $distance, T_TransactionSelfiePhoto: $photo, token: $token,"
                        " isSelfie: $selfie) { status message }\n}"),
            std::vector<std::string>{});
  // Only nme is wrong here. Its neighbour staff_id and the __typename at the root must give no
  // error, and the suggestion lists the two close field names of Staff.
  EXPECT_EQ(allErrorsOf(serviceSchema(), "{ staffListBySearch(search: \"a\") { staff_id nme } __typename }"),
            std::vector<std::string>{"Cannot query field \"nme\" on type \"Staff\". Did you mean \"name\" or \"nip\"? @1:45"});
}

// ---- Hostile documents ------------------------------------------------------------------

std::string repeat(std::string_view piece, int times) {
  std::string out;
  // Reserving the full size first lets the loop append without growing the string again. The count
  // is cast to an unsigned type, so it must not be negative: -1 would become a huge size and
  // reserve would throw. A count of 0 gives an empty string.
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each document opens and closes its braces with the same count, and the two have to change
// together. The first nests 1 + 1 + 498 = 500 selection sets, the second 1 + 500 = 501 and the
// third 1 + 1 + 500 = 502.
TEST(ValidationDocuments, DeepNestingAtTheParsersLimit) {
  // 500 levels of mother { ... }: valid, and walked without trouble.
  const std::string deep = "{ dog { " + repeat("mother { ", 498) + "name" + repeat(" }", 498) + " } }";
  EXPECT_EQ(allErrorsOf(petSchema(), deep), std::vector<std::string>{});
  // Unknown fields all the way down: only the first is known to be wrong.
  const std::string unknown = "{ " + repeat("a { ", 500) + "b" + repeat(" }", 500) + " }";
  // The outermost a is looked up on Query and fails at column 3. It has no type, so there is
  // nothing to look the 499 inner ones and the final b up on, and they stay silent instead of
  // giving 500 more errors.
  EXPECT_EQ(allErrorsOf(petSchema(), unknown), std::vector<std::string>{"Cannot query field \"a\" on type \"Query\". @1:3"});
  // Deep inline fragments and deep list values.
  const std::string inlines = "{ dog { " + repeat("... on Dog { ", 500) + "name" + repeat(" }", 500) + " } }";
  // Dog inside Dog can always apply, so no level is an impossible spread. The field name is still
  // looked up on Dog below all 500 conditions.
  EXPECT_EQ(allErrorsOf(petSchema(), inlines), std::vector<std::string>{});
}

// These documents are wide instead of deep. Comparing 10,000 fields with the same response key
// pair by pair would mean 10,000 * 9,999 / 2 = 49,995,000 comparisons, which is the load the
// repeated key below puts on the check for conflicting fields.
TEST(ValidationDocuments, TenThousandAliases) {
  std::string wide = "{ dog {";
  // Each alias is a new response key, so none of these fields can conflict with another.
  for (int i = 0; i < 10000; ++i) wide += " a" + std::to_string(i) + ": name";
  wide += " } }";
  EXPECT_EQ(allErrorsOf(petSchema(), wide), std::vector<std::string>{});

  // The same response key 10,000 times over the same field: valid too.
  EXPECT_EQ(allErrorsOf(petSchema(), "{ dog {" + repeat(" same: name", 10000) + " } }"), std::vector<std::string>{});

  // 10,000 unknown fields: the first hundred errors, then the validation stops.
  std::string unknown = "{ dog {";
  // The aliases differ again, so that the unknown field is the only thing wrong with each entry
  // and no conflict mixes into the errors.
  for (int i = 0; i < 10000; ++i) unknown += " a" + std::to_string(i) + ": nope";
  unknown += " } }";
  std::vector<std::string> errors = allErrorsOf(petSchema(), unknown);
  // One hundred errors and the closing notice make 101. This has to be an ASSERT because the lines
  // below read the entries at 0 and 100.
  ASSERT_EQ(errors.size(), 101u);
  // Column 9 is where the alias a0 starts, not the name nope behind it: the position of a field is
  // the start of its alias when it has one.
  EXPECT_EQ(errors[0], "Cannot query field \"nope\" on type \"Dog\". Did you mean \"name\"? @1:9");
  // The notice is the last entry and carries no location.
  EXPECT_EQ(errors[100], "Too many validation errors, error limit reached. Validation aborted.");
}

// fragment F0 on Dog { name ...F1 } ... fragment F<n-1> on Dog { name <last> }
std::string fragmentChain(int length, std::string_view last) {
  std::string out = "query Q($v: Boolean) { dog { ...F0 } }\n";
  for (int i = 0; i < length; ++i) {
    out += "fragment F" + std::to_string(i) + " on Dog { name ";
    // Every fragment but the last spreads the next one. The explicit std::string gives both
    // branches the same type, as a string_view does not convert to a string by itself.
    out += i + 1 < length ? "...F" + std::to_string(i + 1) : std::string(last);
    out += " }\n";
  }
  return out;
}

TEST(ValidationDocuments, ThousandFragmentChain) {
  // The variable is used at the end of the chain only.
  EXPECT_EQ(allErrorsOf(petSchema(), fragmentChain(1000, "isHouseTrained(atOtherHomes: $v)")), std::vector<std::string>{});
  // Undefined at the end of the chain: found through all the fragments.
  EXPECT_EQ(allErrorsOf(petSchema(), fragmentChain(1000, "isHouseTrained(atOtherHomes: $w)")),
            (std::vector<std::string>{"Variable \"$w\" is not defined by operation \"Q\". @1001:58 @1:1",
                                      "Variable \"$v\" is never used in operation \"Q\". @1:9"}));
}

// The closing text spreads F0 again but also keeps using $v. Without that use a second error about
// an unused variable would join the cycle error.
TEST(ValidationDocuments, FragmentCycles) {
  // A cycle through the whole chain: one error naming every spread along it.
  std::vector<std::string> errors = allErrorsOf(petSchema(), fragmentChain(1000, "...F0 isHouseTrained(atOtherHomes: $v)"));
  // The fragments F1 to F999 lie on the same cycle, yet it must be reported once and not again
  // from each of them. The checks below read the first entry, so the count is asserted.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Cannot spread fragment \"F0\" within itself via \"F1\", \"F2\", ")) << errors[0].substr(0, 200);
  EXPECT_NE(errors[0].find(", \"F999\". @2:27 @3:27 @4:27 "), std::string::npos) << errors[0].substr(errors[0].size() - 300);
  // The last location is the spread of F0 in F999, which closes the cycle. The two extra digits of
  // the number move it from column 27 to 29.
  EXPECT_TRUE(errors[0].ends_with(" @1001:29")) << errors[0].substr(errors[0].size() - 100);

  // Many small cycles, each fragment spreading itself and the next twice.
  std::string many = "{ dog { ...C0 } }\n";
  // The remainder closes the ring, so C199 spreads C0. Each fragment has a cycle of its own, and
  // the doubled spreads offer two ways on at every step, which would multiply the paths for a
  // search that follows each of them afresh.
  for (int i = 0; i < 200; ++i) {
    many += "fragment C" + std::to_string(i) + " on Dog { ...C" + std::to_string(i) + " ...C" +
            std::to_string((i + 1) % 200) + " ...C" + std::to_string((i + 1) % 200) + " }\n";
  }
  errors = allErrorsOf(petSchema(), many);
  ASSERT_EQ(errors.size(), 101u);  // 200 self-spreads and the loop around: past the error limit
  EXPECT_EQ(errors[0], "Cannot spread fragment \"C0\" within itself. @2:22");
}

// Validation of documents mangled from valid ones: whatever parses is answered, without
// a crash (the sanitizer builds make this a memory check too).
TEST(ValidationDocuments, MangledDocumentsNeverCrash) {
  // The first two seeds already break rules: $c is not defined, F and G spread themselves, and
  // type definitions stand beside a subscription. Their variants can thus reach the error paths,
  // including cycles, even after small edits.
  const std::string seeds[] = {
      "query Q($a: Int = 1, $b: [ComplexInput!]) @onQuery { dog { ...F @skip(if: $c) name(surname: true) "
      "... on Pet { name } } complicatedArgs { complexArgField(complexArg: {requiredField: $a, stringListField: [\"x\", "
      "$b]}) } }\nfragment F on Dog { ...F barkVolume owner { pets { ...F } } }",
      "subscription S { newDog { ...G } newCat { name } }\nfragment G on Dog { mother { ...G } }\n"
      "type T @deprecated { a(x: Int = \"s\" @deprecated): [T!] @skip }\ndirective @d(a: Int) on FIELD",
      readFile(sourceDir() + "/tests/data/introspection.graphql"),
  };
  // The fixed start value makes every run produce the same variants, so a failure can be repeated.
  // Adding, removing or moving a call of next() changes all variants after it.
  uint64_t state = 12345;
  auto next = [&]() {
    // The unsigned 64-bit product wraps around, which is well defined and part of the generator.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so only the upper 31 bits are
    // used.
    return static_cast<uint32_t>(state >> 33);
  };
  int parsed = 0;
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 600; ++round) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(next() % 4);
      // An erase can leave nothing of the text. The check for empty then ends the edits, since the
      // remainder by a size of 0 below would be undefined.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        // The position is always below the size, which makes it valid for erase, insert and the
        // index alike.
        const std::size_t at = next() % text.size();
        const std::size_t length = 1 + next() % 12;
        switch (next() % 3) {
          case 0:
            // A length of up to 12 may reach past the end; erase then stops at the end of the
            // text.
            text.erase(at, length);
            break;
          case 1:
            // Copies a piece from elsewhere in the same text. substr returns a new string, so the
            // insertion does not read from the text it is changing.
            text.insert(at, text.substr(next() % text.size(), length));
            break;
          default:
            // The literal holds 18 characters, mostly GraphQL punctuation, and the remainder has
            // to match that count. A larger one could pick the terminating zero.
            text[at] = "{}()[]$@!:.=, \"xF1"[next() % 18];
        }
      }
      ParseResult result = parse(text);
      // A variant that does not parse has no document to validate and is not counted.
      if (!result.ok()) continue;
      ++parsed;
      std::vector<GraphqlError> errors = validate(petSchema(), *result.document);
      // Which errors a variant gives is not known in advance, so all that can be asked is that
      // each one has a message.
      for (const GraphqlError& error : errors) EXPECT_FALSE(error.message.empty());
    }
  }
  // There are 3 * 600 = 1800 variants. Without this lower bound the test would also pass if none
  // of them parsed and validate was never called.
  EXPECT_GT(parsed, 100);  // enough of the variants parse to exercise the rules
}

}  // namespace
}  // namespace graph::runtime::validation
