// Rules on directives: known and allowed where they stand, not repeated unless
// repeatable.
#include <gtest/gtest.h>

#include "table.h"

namespace graph::runtime::validation {
namespace {

using testing::expectTable;

TEST(KnownDirectives, Table) {
  expectTable(
      knownDirectivesRule(),
      {
          {"built-in directives", "{ dog @include(if: true) { name } human @skip(if: false) { name } }", {}},
          {"every executable location",
           "query Q($v: Int @onVariableDefinition) @onQuery { dog @onField { ...F @onFragmentSpread "
           "... @onInlineFragment { name } } }\n"
           "fragment F on Dog @onFragmentDefinition { name }\n"
           "mutation M @onMutation { adoptCat { name } }\nsubscription S @onSubscription { newDog { name } }",
           {}},
          {"unknown", "{ dog @unknown(directive: \"value\") { name @unknown } }",
           {"Unknown directive \"@unknown\". @1:7", "Unknown directive \"@unknown\". @1:43"}},
          {"misplaced, in walk order",
           "query Q($v: Int @onField) @onMutation { dog @onQuery { ...F @onInlineFragment ... @onFragmentSpread { name } } }\n"
           "fragment F on Dog @onField { name }\nmutation M @onQuery { adoptCat { name } }\n"
           "subscription S @onMutation { newDog { name } }",
           {"Directive \"@onField\" may not be used on VARIABLE_DEFINITION. @1:17",
            "Directive \"@onMutation\" may not be used on QUERY. @1:27",
            "Directive \"@onQuery\" may not be used on FIELD. @1:45",
            "Directive \"@onInlineFragment\" may not be used on FRAGMENT_SPREAD. @1:61",
            "Directive \"@onFragmentSpread\" may not be used on INLINE_FRAGMENT. @1:83",
            "Directive \"@onField\" may not be used on FRAGMENT_DEFINITION. @2:19",
            "Directive \"@onQuery\" may not be used on MUTATION. @3:12",
            "Directive \"@onMutation\" may not be used on SUBSCRIPTION. @4:16"}},
          {"skip on a fragment definition", "fragment F on Dog @skip(if: true) { name }",
           {"Directive \"@skip\" may not be used on FRAGMENT_DEFINITION. @1:19"}},
          {"directives defined by the document",
           "directive @mine on FIELD\n{ dog @mine { name @mine } ... on Dog @mine { name } }",
           {"Directive \"@mine\" may not be used on INLINE_FRAGMENT. @2:39"}},
          {"type-system locations",
           "type T @deprecated { a(x: Int @deprecated): String @deprecated }\nscalar S @specifiedBy(url: \"u\") @deprecated\n"
           "input I { f: Int @deprecated }\nenum E { A @deprecated }\nunion U @specifiedBy(url: \"u\") = Dog\n"
           "interface J @deprecated { a: Int }\nschema @deprecated { query: Query }\ninput K @deprecated { a: Int }\n"
           "enum L @deprecated { A }",
           {"Directive \"@deprecated\" may not be used on OBJECT. @1:8",
            "Directive \"@deprecated\" may not be used on SCALAR. @2:33",
            "Directive \"@specifiedBy\" may not be used on UNION. @5:9",
            "Directive \"@deprecated\" may not be used on INTERFACE. @6:13",
            "Directive \"@deprecated\" may not be used on SCHEMA. @7:8",
            "Directive \"@deprecated\" may not be used on INPUT_OBJECT. @8:9",
            "Directive \"@deprecated\" may not be used on ENUM. @9:8"}},
          {"arguments and input fields are told apart",
           "directive @arg on ARGUMENT_DEFINITION\ndirective @inp on INPUT_FIELD_DEFINITION\n"
           "input I { f: Int @arg g: Int @inp }\ntype T { f(a: Int @inp, b: Int @arg): Int }\n"
           "extend input I { h: Int @arg }\ndirective @d(x: Int @inp) on FIELD",
           {"Directive \"@arg\" may not be used on INPUT_FIELD_DEFINITION. @3:18",
            "Directive \"@inp\" may not be used on ARGUMENT_DEFINITION. @4:19",
            "Directive \"@arg\" may not be used on INPUT_FIELD_DEFINITION. @5:25",
            "Directive \"@inp\" may not be used on ARGUMENT_DEFINITION. @6:21"}},
      });
}

TEST(UniqueDirectivesPerLocation, Table) {
  expectTable(
      uniqueDirectivesPerLocationRule(),
      {
          {"different directives and different locations",
           "{ dog @include(if: true) @skip(if: false) { name @onField } human @onField { name @onField } }", {}},
          {"repeatable and unknown directives may repeat", "{ dog @repeatable @repeatable { name @unknown @unknown } }", {}},
          {"twice", "fragment Test on Dog {\n  name @onField @onField\n}",
           {"The directive \"@onField\" can only be used once at this location. @2:8 @2:17"}},
          {"three times: each against the first", "{ dog @onField @onField @onField { name } }",
           {"The directive \"@onField\" can only be used once at this location. @1:7 @1:16",
            "The directive \"@onField\" can only be used once at this location. @1:7 @1:25"}},
          {"two directives repeated", "{ dog @onField @tag @onField @tag { name } }",
           {"The directive \"@onField\" can only be used once at this location. @1:7 @1:21",
            "The directive \"@tag\" can only be used once at this location. @1:16 @1:30"}},
          {"every executable location",
           "query Q($v: Int @onVariableDefinition @onVariableDefinition) @onQuery @onQuery {\n"
           "  dog { ...F @onFragmentSpread @onFragmentSpread ... @onInlineFragment @onInlineFragment { name } }\n}\n"
           "fragment F on Dog @onFragmentDefinition @onFragmentDefinition { name }",
           {"The directive \"@onQuery\" can only be used once at this location. @1:62 @1:71",
            "The directive \"@onVariableDefinition\" can only be used once at this location. @1:17 @1:39",
            "The directive \"@onFragmentSpread\" can only be used once at this location. @2:14 @2:32",
            "The directive \"@onInlineFragment\" can only be used once at this location. @2:54 @2:72",
            "The directive \"@onFragmentDefinition\" can only be used once at this location. @4:19 @4:41"}},
          {"many directives on one node",
           "{ dog @tag @tag @tag @tag @tag @tag @tag @tag @tag @tag @onField { name } }",
           {"The directive \"@tag\" can only be used once at this location. @1:7 @1:12",
            "The directive \"@tag\" can only be used once at this location. @1:7 @1:17",
            "The directive \"@tag\" can only be used once at this location. @1:7 @1:22",
            "The directive \"@tag\" can only be used once at this location. @1:7 @1:27",
            "The directive \"@tag\" can only be used once at this location. @1:7 @1:32",
            "The directive \"@tag\" can only be used once at this location. @1:7 @1:37",
            "The directive \"@tag\" can only be used once at this location. @1:7 @1:42",
            "The directive \"@tag\" can only be used once at this location. @1:7 @1:47",
            "The directive \"@tag\" can only be used once at this location. @1:7 @1:52"}},
          {"definitions in the document decide",
           "directive @onField repeatable on FIELD\ndirective @mine on FIELD\n"
           "{ dog @onField @onField { name @mine @mine } }",
           {"The directive \"@mine\" can only be used once at this location. @3:32 @3:38"}},
          {"a type and its extensions are one location",
           "scalar S @specifiedBy(url: \"a\")\nextend scalar S @specifiedBy(url: \"b\")\n"
           "directive @d on SCHEMA\nschema @d { query: Query }\nextend schema @d\n"
           "type T { a: Int @deprecated @deprecated }",
           {"The directive \"@specifiedBy\" can only be used once at this location. @1:10 @2:17",
            "The directive \"@d\" can only be used once at this location. @4:8 @5:15",
            "The directive \"@deprecated\" can only be used once at this location. @6:17 @6:29"}},
      });
}

}  // namespace
}  // namespace graph::runtime::validation
