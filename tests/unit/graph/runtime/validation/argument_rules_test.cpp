// Rules on arguments and input values: known and unique argument names, required
// arguments, unique input field names, variables in allowed positions.
#include <gtest/gtest.h>

#include <string>

#include "rules_support.h"

namespace graph::runtime::validation {
namespace {

using values_testing::Case;
using values_testing::errorsOf;
using values_testing::expectTable;

TEST(KnownArgumentNames, Table) {
  expectTable(
      knownArgumentNamesRule(),
      {
          {"known field and directive arguments",
           "{ dog @skip(if: false) { doesKnowCommand(dogCommand: SIT) isAtLocation(y: 1, x: 2) name @tag(name: \"n\") } }",
           {}},
          {"arguments of unknown fields and directives are left alone",
           "{ dog { unknownField(x: 1) name @unknown(x: 1) } }", {}},
          {"unknown field argument with a suggestion", "{ dog { doesKnowCommand(dogcommand: SIT) } }",
           {"Unknown argument \"dogcommand\" on field \"Dog.doesKnowCommand\". Did you mean \"dogCommand\"? @1:25"}},
          {"unknown field argument without a suggestion", "{ dog { name(unknown: true) } }",
           {"Unknown argument \"unknown\" on field \"Dog.name\". @1:14"}},
          {"two suggestions", "{ args { multipleReqs(req: 1, req1: 1, req2: 2) } }",
           {"Unknown argument \"req\" on field \"Args.multipleReqs\". Did you mean \"req1\" or \"req2\"? @1:23"}},
          {"unknown directive argument", "{ dog @skip(iff: true) { name } }",
           {"Unknown argument \"iff\" on directive \"@skip\". Did you mean \"if\"? @1:13"}},
          {"a directive's arguments are not taken for the field's", "{ dog { name @tag(name: \"x\", nope: 1) } }",
           {"Unknown argument \"nope\" on directive \"@tag\". Did you mean \"name\"? @1:30"}},
          {"directive defined in the document",
           "directive @local(a: Int) on FIELD\n{ dog @local(a: 1, b: 2) { name } }",
           {"Unknown argument \"b\" on directive \"@local\". Did you mean \"a\"? @2:20"}},
          {"arguments on the query root and inside fragments", "{ any(b: 1) ...F }\nfragment F on Query { human(ID: 1) }",
           {"Unknown argument \"b\" on field \"Query.any\". Did you mean \"a\"? @1:7",
            "Unknown argument \"ID\" on field \"Query.human\". Did you mean \"id\"? @2:29"}},
      });
}

TEST(UniqueArgumentNames, Table) {
  expectTable(uniqueArgumentNamesRule(),
              {
                  {"distinct arguments", "{ args { multipleReqs(req1: 1, req2: 2) } dog @skip(if: true) { name } }", {}},
                  {"the same name on different fields and directives",
                   "{ dog { name(surname: true) n: name(surname: false) @tag(name: \"a\") @skip(if: false) } }", {}},
                  {"repeated field argument, at each name", "{ dog { name(surname: true, surname: false) } }",
                   {"There can be only one argument named \"surname\". @1:14 @1:29"}},
                  {"three times is one error", "{ dog { name(surname: true, surname: false, surname: true) } }",
                   {"There can be only one argument named \"surname\". @1:14 @1:29 @1:45"}},
                  {"repeated directive argument", "{ dog @skip(if: true, if: false) { name } }",
                   {"There can be only one argument named \"if\". @1:13 @1:23"}},
                  {"two repeated names, in order of first appearance",
                   "{ args { multipleReqs(req1: 1, req2: 2, req1: 3, req2: 4) } }",
                   {"There can be only one argument named \"req1\". @1:23 @1:41",
                    "There can be only one argument named \"req2\". @1:32 @1:50"}},
              });
}

TEST(UniqueArgumentNames, ManyArgumentsAreIndexed) {
  std::string doc = "{ args { intArg(";
  for (int i = 0; i < 40; ++i) doc += "a" + std::to_string(i) + ": 1, ";
  doc += "a7: 2, a39: 3) } }";
  const std::string::size_type a7 = doc.find("a7:") + 1, a39 = doc.find("a39:") + 1;
  const std::string::size_type a7Again = doc.find("a7:", a7) + 1, a39Again = doc.find("a39:", a39) + 1;
  auto col = [](std::string::size_type c) { return "1:" + std::to_string(c); };
  EXPECT_EQ(errorsOf(uniqueArgumentNamesRule(), doc),
            (std::vector<std::string>{
                "There can be only one argument named \"a7\". @" + col(a7) + " @" + col(a7Again),
                "There can be only one argument named \"a39\". @" + col(a39) + " @" + col(a39Again),
            }));
}

TEST(UniqueInputFieldNames, Table) {
  expectTable(uniqueInputFieldNamesRule(),
              {
                  {"distinct fields", "{ args { searchArg(search: {requiredField: true, intField: 1}) } }", {}},
                  {"the same names in different objects", "{ any(a: {x: {x: 1}, y: [{x: 1}, {x: 2}]}) }", {}},
                  {"repeated field, at both names", "{ any(a: {f: 1, f: 2}) }",
                   {"There can be only one input field named \"f\". @1:11 @1:17"}},
                  {"each repetition with the first", "{ any(a: {f: 1, f: 2, f: 3}) }",
                   {"There can be only one input field named \"f\". @1:11 @1:17",
                    "There can be only one input field named \"f\". @1:11 @1:23"}},
                  {"nested objects, inner first", "{ any(a: {x: {y: 1, y: 2}, x: 3}) }",
                   {"There can be only one input field named \"y\". @1:15 @1:21",
                    "There can be only one input field named \"x\". @1:11 @1:28"}},
                  {"inside lists and default values", "query ($v: Any = {a: 1, a: 2}) { any(a: [{b: 1}, {b: 2, b: 3}]) }",
                   {"There can be only one input field named \"a\". @1:19 @1:25",
                    "There can be only one input field named \"b\". @1:51 @1:57"}},
                  {"directive arguments", "{ dog @tag(name: \"x\") { name @skip(if: true) } any(a: {q: 1}) @tag(name: \"y\") }",
                   {}},
              });
}

TEST(ProvidedRequiredArguments, Table) {
  expectTable(
      providedRequiredArgumentsRule(),
      {
          {"defaults and nullable arguments need not be given",
           "{ dog { isHouseTrained name } args { withDefault multipleOpts(opt2: 1) } }", {}},
          {"all required given, in any order", "{ args { multipleReqs(req2: 1, req1: 2) } dog @skip(if: true) { name } }",
           {}},
          {"unknown fields and directives are left alone", "{ dog { unknown @unknown } }", {}},
          {"one missing, at the field", "{ args { multipleReqs(req2: 2) } }",
           {"Field \"multipleReqs\" argument \"req1\" of type \"Int!\" is required, but it was not provided. @1:10"}},
          {"both missing, in definition order", "{ args { multipleReqs } }",
           {"Field \"multipleReqs\" argument \"req1\" of type \"Int!\" is required, but it was not provided. @1:10",
            "Field \"multipleReqs\" argument \"req2\" of type \"Int!\" is required, but it was not provided. @1:10"}},
          {"aliased field, at the alias", "{ args { m: multipleReqs(req1: 1) } }",
           {"Field \"multipleReqs\" argument \"req2\" of type \"Int!\" is required, but it was not provided. @1:10"}},
          {"a non-null argument given as null counts as given", "{ args { nonNullIntArg(i: null) } }", {}},
          {"schema directive", "{ dog @include { name @tag } }",
           {"Directive \"@include\" argument \"if\" of type \"Boolean!\" is required, but it was not provided. @1:7",
            "Directive \"@tag\" argument \"name\" of type \"String!\" is required, but it was not provided. @1:23"}},
          {"directive defined in the document",
           "directive @local(a: Int!, b: Int = 1, c: [Int]!, d: Int! = 2) on FIELD\n{ dog @local { name } }",
           {"Directive \"@local\" argument \"a\" of type \"Int!\" is required, but it was not provided. @2:7",
            "Directive \"@local\" argument \"c\" of type \"[Int]!\" is required, but it was not provided. @2:7"}},
          {"inside fragments", "{ dog { ...F } }\nfragment F on Dog { doesKnowCommand }",
           {"Field \"doesKnowCommand\" argument \"dogCommand\" of type \"DogCommand!\" is required, but it was not "
            "provided. @2:21"}},
      });
}

TEST(VariablesInAllowedPosition, Table) {
  expectTable(
      variablesInAllowedPositionRule(),
      {
          {"same types", "query ($b: Boolean) { dog { isHouseTrained(atOtherHomes: $b) } }", {}},
          {"non-null into nullable", "query ($i: Int!) { args { intArg(i: $i) } }", {}},
          {"nullable with a default into non-null", "query ($i: Int = 1) { args { nonNullIntArg(i: $i) } }", {}},
          {"nullable into a non-null position with a default", "query ($i: Int) { args { withDefault(arg: $i) } }", {}},
          {"item of a list, lists, object fields, directives",
           "query ($s: String, $l: [String!], $x: Int!, $b: Boolean!) { args { listArg(l: [$s]) a: listArg(l: $l) "
           "searchArg(search: {requiredField: $b, point: {x: $x}}) } dog @include(if: $b) { name } }",
           {}},
          {"undefined variables are left to their own rule", "{ args { nonNullIntArg(i: $nope) } }", {}},
          {"nullable into non-null, at the definition and the use", "query ($i: Int) { args { nonNullIntArg(i: $i) } }",
           {"Variable \"$i\" of type \"Int\" used in position expecting type \"Int!\". @1:8 @1:43"}},
          {"a null default does not count", "query ($i: Int = null) { args { nonNullIntArg(i: $i) } }",
           {"Variable \"$i\" of type \"Int\" used in position expecting type \"Int!\". @1:8 @1:50"}},
          {"another scalar", "query ($s: String) { args { intArg(i: $s) } }",
           {"Variable \"$s\" of type \"String\" used in position expecting type \"Int\". @1:8 @1:39"}},
          {"lists of nullable into lists of non-null", "query ($l: [String]) { args { nonNullListArg(l: $l) } }",
           {"Variable \"$l\" of type \"[String]\" used in position expecting type \"[String!]\". @1:8 @1:49"}},
          {"a list item", "query ($s: String) { args { nonNullListArg(l: [$s]) } }",
           {"Variable \"$s\" of type \"String\" used in position expecting type \"String!\". @1:8 @1:48"}},
          {"a list where an item is expected", "query ($l: [Int]) { args { intArg(i: $l) } }",
           {"Variable \"$l\" of type \"[Int]\" used in position expecting type \"Int\". @1:8 @1:38"}},
          {"an input object field", "query ($x: Int) { args { searchArg(search: {requiredField: true, point: {x: $x}}) } }",
           {"Variable \"$x\" of type \"Int\" used in position expecting type \"Int!\". @1:8 @1:77"}},
          {"a directive argument", "query ($b: Boolean) { dog @include(if: $b) { name } }",
           {"Variable \"$b\" of type \"Boolean\" used in position expecting type \"Boolean!\". @1:8 @1:40"}},
          {"through fragments, per operation",
           "query A($i: Int) { args { ...F } }\nquery B($i: Int!) { args { ...F } }\n"
           "fragment F on Args { nonNullIntArg(i: $i) }",
           {"Variable \"$i\" of type \"Int\" used in position expecting type \"Int!\". @1:9 @3:39"}},
          {"a variable typed with a list outside the schema",
           "query ($l: [[Int]]) { args { intArg(i: $l) } }",
           {"Variable \"$l\" of type \"[[Int]]\" used in position expecting type \"Int\". @1:8 @1:40"}},
      });
}

}  // namespace
}  // namespace graph::runtime::validation
