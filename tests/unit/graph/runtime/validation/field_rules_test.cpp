// Rules on types and fields: known type names, fragments on composite types, variables
// of input types, leaf fields, fields defined on their type.
#include <gtest/gtest.h>

#include "table.h"

namespace graph::runtime::validation {
namespace {

using testing::expectTable;

// Each row has a name, a document and the errors expected from this rule alone, which is why
// unused variables and fragments in the documents go unmentioned. The error names the type inside
// the wrappers and points at it: for [[Strng!]]! that is column 15, behind both brackets.
TEST(KnownTypeNames, Table) {
  // Closer names come first in a suggestion: for Peat, Pet is one edit away and Cat two. A name
  // with nothing close, such as Badger, gets no suggestion. The scalar Fur is defined after the
  // operation that uses it, so the definitions of the whole document have to be known before the
  // first name is judged.
  expectTable(knownTypeNamesRule(),
              {
                  {"known types everywhere",
                   "query Q($a: Int, $b: [String!]!, $c: ComplexInput) { dog { ... on Dog { name } ...F } }\n"
                   "fragment F on Pet { name }",
                   {}},
                  {"introspection types are known", "fragment F on __Type { name }", {}},
                  {"unknown types with suggestions",
                   "query Q($var: JumbledUpLetters) { dog { ... on Badger { name } ...F } }\n"
                   "fragment F on Peat { name }",
                   {"Unknown type \"JumbledUpLetters\". @1:15", "Unknown type \"Badger\". @1:48",
                    "Unknown type \"Peat\". Did you mean \"Pet\" or \"Cat\"? @2:15"}},
                  {"unknown type inside wrappers", "query Q($a: [[Strng!]]!) { dog { name } }",
                   {"Unknown type \"Strng\". Did you mean \"String\" or \"Being\"? @1:15"}},
                  {"types defined by the document count", "query Q($a: Fur) { dog { name } }\nscalar Fur", {}},
                  {"type-system definitions: standard names are always known, others suggested",
                   "type T implements Being & Beeing { a: String, b: Bar, c: __Schema }",
                   {"Unknown type \"Beeing\". Did you mean \"Being\" or \"String\"? @1:27", "Unknown type \"Bar\". Did you mean \"Cat\"? @1:50"}},
              });
}

// Objects, interfaces and unions pass, while scalars, enums and input objects fail. An inline
// fragment without a condition has no type to check. An unknown type is passed over, since
// KnownTypeNames reports it and a second error would only repeat that. The message names the
// fragment if it has a name, and the position is that of the type condition, not of the fragment.
TEST(FragmentsOnCompositeTypes, Table) {
  expectTable(fragmentsOnCompositeTypesRule(),
              {
                  {"object, interface and union", "fragment A on Dog { name } fragment B on Pet { name } fragment C on CatOrDog { __typename }", {}},
                  {"inline fragments with and without a condition", "{ dog { ... on Dog { name } ... { barks } } }", {}},
                  {"unknown types are another rule's", "fragment F on Unknown { name } { dog { ... on Nope { name } } }", {}},
                  {"scalar", "fragment scalarFragment on Boolean { bad }",
                   {"Fragment \"scalarFragment\" cannot condition on non composite type \"Boolean\". @1:28"}},
                  {"enum", "fragment F on FurColor { bad }",
                   {"Fragment \"F\" cannot condition on non composite type \"FurColor\". @1:15"}},
                  {"input object", "fragment F on ComplexInput { stringField }",
                   {"Fragment \"F\" cannot condition on non composite type \"ComplexInput\". @1:15"}},
                  {"inline fragment on a scalar", "{ dog { ... on String { barks } } }",
                   {"Fragment cannot condition on non composite type \"String\". @1:16"}},
              });
}

// Wrappers are looked through to decide but kept in the message, so [[CatOrDog!]]! is printed
// whole and the position is its first bracket at column 22. Enums and input objects are accepted
// next to scalars.
TEST(VariablesAreInputTypes, Table) {
  expectTable(variablesAreInputTypesRule(),
              {
                  {"input types", "query Q($a: String, $b: [Boolean!]!, $c: ComplexInput, $d: FurColor) { dog { name } }", {}},
                  {"unknown types are another rule's", "query Q($a: Unknown) { dog { name } }", {}},
                  {"output types", "query Q($a: Dog, $b: [[CatOrDog!]]!, $c: Pet) { dog { name } }",
                   {"Variable \"$a\" cannot be non-input type \"Dog\". @1:13",
                    "Variable \"$b\" cannot be non-input type \"[[CatOrDog!]]!\". @1:22",
                    "Variable \"$c\" cannot be non-input type \"Pet\". @1:42"}},
              });
}

// The rule works in both directions and the position tells which one failed. A missing selection
// is reported at the field, a forbidden one at its opening brace: in "{ dog { barks { sinceWhen }
// } }" barks starts at column 9 but the error is at 15.
TEST(ScalarLeafs, Table) {
  // Lists and non-null types are judged by the type inside them, so [Pet] needs a selection and
  // Boolean! must not have one. For an unknown field neither demand can be made, with or without a
  // selection.
  expectTable(scalarLeafsRule(),
              {
                  {"scalars and enums without selections", "{ dog { barks doesKnowCommand(dogCommand: SIT) } cat { furColor } __typename }", {}},
                  {"object without a selection", "query Q { dog }",
                   {"Field \"dog\" of type \"Dog\" must have a selection of subfields. Did you mean \"dog { ... }\"? @1:11"}},
                  {"list of interfaces and non-null list without selections", "{ human { pets relatives } }",
                   {"Field \"pets\" of type \"[Pet]\" must have a selection of subfields. Did you mean \"pets { ... }\"? @1:11",
                    "Field \"relatives\" of type \"[Human]!\" must have a selection of subfields. Did you mean \"relatives { ... }\"? @1:16"}},
                  {"union without a selection", "{ catOrDog }",
                   {"Field \"catOrDog\" of type \"CatOrDog\" must have a selection of subfields. Did you mean \"catOrDog { ... }\"? @1:3"}},
                  {"scalar with a selection", "{ dog { barks { sinceWhen } } }",
                   {"Field \"barks\" must not have a selection since type \"Boolean\" has no subfields. @1:15"}},
                  {"enum with a selection", "{ cat { furColor { inHexDec } } }",
                   {"Field \"furColor\" must not have a selection since type \"FurColor\" has no subfields. @1:18"}},
                  {"non-null scalar with arguments and a selection", "{ dog { doesKnowCommand(dogCommand: SIT) { sinceWhen } } }",
                   {"Field \"doesKnowCommand\" must not have a selection since type \"Boolean!\" has no subfields. @1:42"}},
                  {"__typename with a selection", "{ __typename { a } }",
                   {"Field \"__typename\" must not have a selection since type \"String!\" has no subfields. @1:14"}},
                  {"unknown fields are another rule's", "{ dog { unknown { a } } nope }", {}},
              });
}

// A field is looked up on the type around it, and without a known type there is no error. That
// keeps one mistake from spreading: below unknownField neither deeper nor x is reported, and
// neither is a field in a fragment on the unknown type Nope.
TEST(FieldsOnCorrectType, Table) {
  // Two kinds of suggestion are expected. On an object type, similar field names are offered, but
  // never meta fields, so __schemx gets none. On an interface or union, the types that do have the
  // field are offered for an inline fragment, interfaces before objects. A union has no fields of
  // its own apart from __typename, so name fails on CatOrDog although both members define it.
  expectTable(
      fieldsOnCorrectTypeRule(),
      {
          {"known fields, meta fields and fields in fragments",
           "{ dog { name __typename } pet { name ... on Dog { barks } } catOrDog { __typename ... on Cat { meows } }"
           " __schema { queryType { name } } __type(name: \"Dog\") { name } }",
           {}},
          {"unknown fields with close names", "fragment F on Dog { meowVolume barkVolume: kawVolume nam }",
           {"Cannot query field \"meowVolume\" on type \"Dog\". Did you mean \"barkVolume\"? @1:21",
            "Cannot query field \"kawVolume\" on type \"Dog\". Did you mean \"barkVolume\"? @1:32",
            "Cannot query field \"nam\" on type \"Dog\". Did you mean \"name\"? @1:54"}},
          {"unknown field on the query root", "{ dgo { name } }",
           {"Cannot query field \"dgo\" on type \"Query\". Did you mean \"dog\"? @1:3"}},
          {"meta fields are not suggested", "{ __schemx { queryType { name } } }",
           {"Cannot query field \"__schemx\" on type \"Query\". @1:3"}},
          {"nothing close", "{ pet { tailLength } }", {"Cannot query field \"tailLength\" on type \"Pet\". @1:9"}},
          {"interface: the implementing type is suggested", "{ pet { meows } being { barkVolume } }",
           {"Cannot query field \"meows\" on type \"Pet\". Did you mean to use an inline fragment on \"Cat\"? @1:9",
            "Cannot query field \"barkVolume\" on type \"Being\". Did you mean to use an inline fragment on \"Dog\"? @1:25"}},
          {"interfaces before the types implementing them", "{ being { mother { name } } }",
           {"Cannot query field \"mother\" on type \"Being\". Did you mean to use an inline fragment on \"Mammal\", "
            "\"Canine\", or \"Dog\"? @1:11"}},
          {"union: types used most first, at most five",
           "{ catOrDog { name } humanOrAlien { name } }",
           {"Cannot query field \"name\" on type \"CatOrDog\". Did you mean to use an inline fragment on \"Being\", "
            "\"Pet\", \"Canine\", \"Cat\", or \"Dog\"? @1:14",
            "Cannot query field \"name\" on type \"HumanOrAlien\". Did you mean to use an inline fragment on \"Being\", "
            "\"Alien\", or \"Human\"? @1:36"}},
          {"union: no type defines it", "{ catOrDog { bogus } }", {"Cannot query field \"bogus\" on type \"CatOrDog\". @1:14"}},
          {"below an unknown field nothing is known", "{ unknownField { deeper { x } } }",
           {"Cannot query field \"unknownField\" on type \"Query\". @1:3"}},
          {"fields of a fragment on an unknown type", "fragment F on Nope { a }", {}},
      });
}

}  // namespace
}  // namespace graph::runtime::validation
