// Literal values against the input types of their positions.
#include <gtest/gtest.h>

#include "rules_support.h"

namespace graph::runtime::validation {
namespace {

using values_testing::expectTable;

// Each row gives a title, a query and the errors the rule must report, written as the message
// followed by @line:column. The empty lists here mean that the rule must stay silent. These rows
// catch a check that has become too strict, while the tests below catch one that has become too
// lax.
TEST(ValuesOfCorrectType, ValidValues) {
  // Both ends of the signed 64-bit range pass, an integer literal fits Float and ID, and a bare
  // "one" is taken as a list of one. The String variable $v passes even at an Int argument, as
  // only literals are looked at. An unknown argument has no type to compare with, so its value is
  // skipped. Variable defaults are checked as literals too: null is fine for $e because Int is
  // nullable.
  expectTable(valuesOfCorrectTypeRule(),
              {
                  {"scalars",
                   "{ args { intArg(i: -2) stringArg(s: \"foo\") boolArg(b: true) floatArg(f: -1.1) idArg(id: \"x\") } }",
                   {}},
                  {"int into float and ID", "{ args { floatArg(f: 1) idArg(id: 1) } }", {}},
                  {"64-bit integers", "{ args { a: intArg(i: 9223372036854775807) b: intArg(i: -9223372036854775808) } }",
                   {}},
                  {"enum", "{ dog { doesKnowCommand(dogCommand: SIT) } args { enumArg(c: TAN) } }", {}},
                  {"null into nullable types", "{ args { intArg(i: null) listArg(l: null) searchArg(search: null) } }", {}},
                  {"lists, empty lists, single values into lists",
                   "{ args { a: listArg(l: [\"one\", null, \"two\"]) b: listArg(l: []) c: listArg(l: \"one\") } }", {}},
                  {"input objects: only required, all fields, any order",
                   "{ args { a: searchArg(search: {requiredField: false}) b: searchArg(search: {point: {x: 1}, "
                   "color: BROWN, nonNullList: [1], listField: \"x\", stringField: \"s\", intField: 4, "
                   "nonNullWithDefault: true, requiredField: true}) } }",
                   {}},
                  {"custom scalars take any literal", "{ a: any(a: 123) b: any(a: [123, \"abc\"]) c: any(a: {deep: [FOO, null]}) }",
                   {}},
                  {"variables are not checked here", "query ($v: String) { args { intArg(i: $v) searchArg(search: $v) } }", {}},
                  {"values of unknown arguments are not checked", "{ args { intArg(unknown: \"x\", other: {a: 1}) } }", {}},
                  {"valid variable defaults",
                   "query ($a: Int = 1, $b: String = \"ok\", $c: Search = {requiredField: true, intField: 3}, $d: Int! = 123, "
                   "$e: Int = null) { dog { name } }",
                   {}},
              });
}

// The kind of literal decides, not the value it could be turned into: 3.0 is refused for Int
// although it is whole, and "true" is refused for Boolean. TRUE fails as well, since boolean
// literals are lower case and any other bare name is an enum value. Positions are those of the
// value, so the 1 in "a: stringArg(s: 1)" is reported at column 26 and not at the alias in column
// 10.
TEST(ValuesOfCorrectType, InvalidScalars) {
  // An integer literal out of range has its own message, apart from the one for literals that are
  // no integers; -9223372036854775809 is one below the lowest value accepted. Messages quote the
  // literal as it was written, so 3.0 is not shortened to 3. A list or object given to a scalar
  // yields one error at its opening bracket and none for what is inside.
  expectTable(
      valuesOfCorrectTypeRule(),
      {
          {"into String", "{ args { a: stringArg(s: 1) b: stringArg(s: 1.0) c: stringArg(s: true) d: stringArg(s: BAR) } }",
           {"String cannot represent a non string value: 1 @1:26", "String cannot represent a non string value: 1.0 @1:45",
            "String cannot represent a non string value: true @1:66", "String cannot represent a non string value: BAR @1:88"}},
          {"into Int", "{ args { a: intArg(i: \"3\") b: intArg(i: FOO) c: intArg(i: 3.0) d: intArg(i: 3.333) } }",
           {"Int cannot represent non-integer value: \"3\" @1:23", "Int cannot represent non-integer value: FOO @1:41",
            "Int cannot represent non-integer value: 3.0 @1:59", "Int cannot represent non-integer value: 3.333 @1:77"}},
          {"beyond 64 bits", "{ args { a: intArg(i: 829384293849283498239482938) b: intArg(i: -9223372036854775809) } }",
           {"Int cannot represent non 64-bit signed integer value: 829384293849283498239482938 @1:23",
            "Int cannot represent non 64-bit signed integer value: -9223372036854775809 @1:65"}},
          {"into Float", "{ args { a: floatArg(f: \"3.333\") b: floatArg(f: true) c: floatArg(f: FOO) } }",
           {"Float cannot represent non numeric value: \"3.333\" @1:25",
            "Float cannot represent non numeric value: true @1:49", "Float cannot represent non numeric value: FOO @1:70"}},
          {"into Boolean", "{ args { a: boolArg(b: 2) b: boolArg(b: 1.0) c: boolArg(b: \"true\") d: boolArg(b: TRUE) } }",
           {"Boolean cannot represent a non boolean value: 2 @1:24",
            "Boolean cannot represent a non boolean value: 1.0 @1:41",
            "Boolean cannot represent a non boolean value: \"true\" @1:60",
            "Boolean cannot represent a non boolean value: TRUE @1:82"}},
          {"into ID", "{ args { a: idArg(id: 1.0) b: idArg(id: true) c: idArg(id: SOMETHING) } }",
           {"ID cannot represent a non-string and non-integer value: 1.0 @1:23",
            "ID cannot represent a non-string and non-integer value: true @1:41",
            "ID cannot represent a non-string and non-integer value: SOMETHING @1:60"}},
          {"a list or object into a scalar", "{ args { a: stringArg(s: [\"a\"]) b: stringArg(s: {a: 1}) } }",
           {"String cannot represent a non string value: [\"a\"] @1:26",
            "String cannot represent a non string value: {a: 1} @1:49"}},
      });
}

// Literals of another kind and unknown names take two different messages: "cannot represent
// non-enum value" for the former, "does not exist" for the latter. A suggestion is added only when
// some value is close enough.
TEST(ValuesOfCorrectType, InvalidEnums) {
  // The string "SIT" is still an error although it spells a value, but the message then offers
  // SIT. Names are case-sensitive, so sit fails and gets the same suggestion, while JUGGLE
  // resembles nothing in the enum and gets none.
  expectTable(valuesOfCorrectTypeRule(),
              {
                  {"int, float, boolean", "{ dog { a: doesKnowCommand(dogCommand: 2) b: doesKnowCommand(dogCommand: 1.0) "
                                          "c: doesKnowCommand(dogCommand: true) } }",
                   {"Enum \"DogCommand\" cannot represent non-enum value: 2. @1:40",
                    "Enum \"DogCommand\" cannot represent non-enum value: 1.0. @1:74",
                    "Enum \"DogCommand\" cannot represent non-enum value: true. @1:110"}},
                  {"a string naming a value", "{ dog { doesKnowCommand(dogCommand: \"SIT\") } }",
                   {"Enum \"DogCommand\" cannot represent non-enum value: \"SIT\". Did you mean the enum value \"SIT\"? @1:37"}},
                  {"unknown value", "{ dog { doesKnowCommand(dogCommand: JUGGLE) } }",
                   {"Value \"JUGGLE\" does not exist in \"DogCommand\" enum. @1:37"}},
                  {"different case", "{ dog { doesKnowCommand(dogCommand: sit) } }",
                   {"Value \"sit\" does not exist in \"DogCommand\" enum. Did you mean the enum value \"SIT\"? @1:37"}},
              });
}

// List items are checked one by one against the item type, and a value that is not a list is
// checked directly against that item type. So listArg(l: 1) complains about String at the value
// itself, without mentioning a list.
TEST(ValuesOfCorrectType, ListsAndNonNull) {
  // In [["a"], "b"] the inner list stands where a String is expected, so it is reported whole at
  // column 22 and "b" passes. A null inside [String!] is reported at the item, column 34, and
  // names the non-null type. Errors follow the order in the query, not that of the schema or the
  // argument names: req2 comes before req1.
  expectTable(
      valuesOfCorrectTypeRule(),
      {
          {"an item of the wrong type", "{ args { listArg(l: [\"one\", 2]) } }",
           {"String cannot represent a non string value: 2 @1:29"}},
          {"a single value of the wrong type", "{ args { listArg(l: 1) } }",
           {"String cannot represent a non string value: 1 @1:21"}},
          {"a list inside a list of scalars", "{ args { listArg(l: [[\"a\"], \"b\"]) } }",
           {"String cannot represent a non string value: [\"a\"] @1:22"}},
          {"null items of non-null lists", "{ args { nonNullListArg(l: [\"a\", null]) } }",
           {"Expected value of type \"String!\", found null. @1:34"}},
          {"wrong types for required arguments, each in order", "{ args { multipleReqs(req2: \"two\", req1: \"one\") } }",
           {"Int cannot represent non-integer value: \"two\" @1:29", "Int cannot represent non-integer value: \"one\" @1:42"}},
          {"null for a required argument", "{ args { multipleReqs(req1: null, req2: 1) } }",
           {"Expected value of type \"Int!\", found null. @1:29"}},
      });
}

// A missing required field has no position of its own, so the error sits at the opening brace of
// the object that lacks it; for a nested object that is the inner brace, column 57 in the second
// row. Faulty values are reported at the value, unknown fields at the field's name.
TEST(ValuesOfCorrectType, InputObjects) {
  // A default does not make null acceptable: nonNullWithDefault may be left out but not set to
  // null. Taking a single value for a list does not work in reverse, so [{requiredField: true}] is
  // refused for Search although its one item would fit. After an unknown field name nothing inside
  // its value is examined, which keeps zzzzzzzzzz to a single error.
  expectTable(
      valuesOfCorrectTypeRule(),
      {
          {"missing required field, at the object", "{ args { searchArg(search: {intField: 4}) } }",
           {"Field \"Search.requiredField\" of required type \"Boolean!\" was not provided. @1:28"}},
          {"a nested object missing its required field",
           "{ args { searchArg(search: {requiredField: true, point: {y: 1}}) } }",
           {"Field \"Point.x\" of required type \"Int!\" was not provided. @1:57"}},
          {"invalid field type", "{ args { searchArg(search: {\n  listField: [\"one\", 2],\n  requiredField: true}) } }",
           {"String cannot represent a non string value: 2 @2:22"}},
          {"null for a non-null field with a default", "{ args { searchArg(search: {requiredField: true, nonNullWithDefault: null}) } }",
           {"Expected value of type \"Boolean!\", found null. @1:70"}},
          {"unknown field with suggestions",
           "{ args { searchArg(search: {requiredField: true, intfield: 1}) } }",
           {"Field \"intfield\" is not defined by type \"Search\". Did you mean \"intField\", \"listField\", or "
            "\"stringField\"? @1:50"}},
          {"unknown field without suggestions; its value is not checked",
           "{ args { searchArg(search: {requiredField: true, zzzzzzzzzz: {a: \"x\"}}) } }",
           {"Field \"zzzzzzzzzz\" is not defined by type \"Search\". @1:50"}},
          {"a scalar or a list where an object is expected",
           "{ args { a: searchArg(search: \"x\") b: searchArg(search: [{requiredField: true}]) c: searchArg(search: [1]) } }",
           {"Expected value of type \"Search\", found \"x\". @1:31",
            "Expected value of type \"Search\", found [{requiredField: true}]. @1:57",
            "Expected value of type \"Search\", found [1]. @1:103"}},
          {"an object for an enum", "{ args { enumArg(c: {a: BROWN}) } }",
           {"Enum \"FurColor\" cannot represent non-enum value: {a: BROWN}. Did you mean the enum value \"BROWN\"? @1:21"}},
      });
}

// Directive arguments and variable defaults go through the same check as field arguments, so the
// messages are the same and only the positions differ. The first query spans several lines to show
// that both line and column are tracked.
TEST(ValuesOfCorrectType, DirectiveArgumentsAndVariableDefaults) {
  // For {requiredField: null} a single error is expected, at the null: the field is present, so it
  // must not be reported as not provided too. Two bad fields in one default give two errors, in
  // the order they are written. The type Unknown cannot be resolved, so the default 1 has nothing
  // to be compared with and the row expects silence.
  expectTable(
      valuesOfCorrectTypeRule(),
      {
          {"directive arguments", "{\n  dog @include(if: \"yes\") {\n    name @skip(if: ENUM)\n  }\n}",
           {"Boolean cannot represent a non boolean value: \"yes\" @2:20",
            "Boolean cannot represent a non boolean value: ENUM @3:20"}},
          {"invalid defaults", "query ($a: Int = \"one\", $b: String = 4, $c: Search = \"NotVeryComplex\") { dog { name } }",
           {"Int cannot represent non-integer value: \"one\" @1:18", "String cannot represent a non string value: 4 @1:38",
            "Expected value of type \"Search\", found \"NotVeryComplex\". @1:54"}},
          {"null defaults of non-null variables", "query ($a: Int! = null, $b: Search = {requiredField: null}) { dog { name } }",
           {"Expected value of type \"Int!\", found null. @1:19",
            "Expected value of type \"Boolean!\", found null. @1:54"}},
          {"complex invalid defaults", "query ($a: Search = {requiredField: 123, intField: \"abc\"}) { dog { name } }",
           {"Boolean cannot represent a non boolean value: 123 @1:37", "Int cannot represent non-integer value: \"abc\" @1:52"}},
          {"list default with an invalid item", "query ($a: [String] = [\"one\", 2]) { dog { name } }",
           {"String cannot represent a non string value: 2 @1:31"}},
          {"defaults of variables with unknown types are not checked", "query ($a: Unknown = 1) { dog { name } }", {}},
      });
}

}  // namespace
}  // namespace graph::runtime::validation
