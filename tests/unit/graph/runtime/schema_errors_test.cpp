// Faulty schemas and the loader's exact errors, "source name:line: message", grouped by
// what is wrong. Every case but the first source of a few is loaded as "test.graphqls".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/runtime/schema_loader.h"
#include "schema_test_util.h"

namespace graph::runtime {
namespace {

using testing::loadErrors;

// One schema text with the errors it must give. The line numbers inside `errors` count from the
// first line of `text`, so adding or removing a \n in a schema shifts the expected numbers too.
struct Case {
  std::string name;
  std::string text;
  std::vector<std::string> errors;  // without the "test.graphqls:" prefix; none: the schema loads
};

// Loads each case on its own, so no type or directive carries over from one case to the next. The
// whole error list is compared, which means that an extra error, a missing one or a different
// order fails the case. A schema with one deliberate mistake therefore also proves that the
// mistake sets off no follow-up errors.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    // The cases give only the line and message: "3: Unknown type ..." becomes "test.graphqls:3:
    // Unknown type ...".
    for (const std::string& e : c.errors) expected.push_back("test.graphqls:" + e);
    // A schema that loads is reported as the single entry "ok", without a source prefix, so an
    // empty error list has to be turned into that before comparing.
    if (expected.empty()) expected.push_back("ok");
    // The schema text is printed with the name because the expected line numbers can only be
    // checked against it.
    EXPECT_EQ(loadErrors(c.text), expected) << c.name << "\n" << c.text;
  }
}

TEST(SchemaErrors, SyntaxErrorsCarryTheSourceAndLine) {
  runCases({
      {"unclosed type", "type Query {\n  a: Int\n", {"3: Syntax Error: Expected Name, found <EOF>."}},
      {"bad character", "type Query { a: Int }\n?", {"2: Syntax Error: Unexpected character: \"?\"."}},
      {"variable in a default", "type Query { a(x: Int = $v): Int }",
       {"1: Syntax Error: Unexpected variable \"$v\" in constant value."}},
  });
  // Every source is parsed, so each one's syntax error is reported.
  EXPECT_EQ(loadErrors({{"a.graphqls", "type Query {"}, {"b.graphqls", "type Query { a: Int }"},
                        {"c.graphqls", "\n\ntype"}}),
            (std::vector<std::string>{"a.graphqls:1: Syntax Error: Expected Name, found <EOF>.",
                                      "c.graphqls:3: Syntax Error: Expected Name, found <EOF>."}));
}

// A clash is reported at the later definition, whatever the kind of the earlier one. Names that
// the schema text defines twice give "There can be only one ...", while names that exist before
// loading, such as String, __Type and @skip, give "already exists in the schema".
TEST(SchemaErrors, RedefinitionsAndExtensionsOfAnotherKind) {
  // An extension must match the kind of the type it extends. Extending a name that has no
  // definition creates the type, so after `extend interface I` an `extend enum I` fails just as it
  // would against a defined interface. In the scalar case U is a union, and only the kind mismatch
  // is reported, not the use of @deprecated there. Extending __Schema is refused because of its
  // reserved name even though the kind matches.
  runCases({
      {"type twice", "type Query { a: Int }\ntype Query { b: Int }",
       {"2: There can be only one type named \"Query\"."}},
      {"type twice with another kind", "type Query { a: Int }\nenum A { X }\ninput A { x: Int }",
       {"3: There can be only one type named \"A\"."}},
      {"built-in scalar", "type Query { a: Int }\nscalar String",
       {"2: Type \"String\" already exists in the schema. It cannot also be defined in this type definition."}},
      {"introspection type", "type Query { a: Int }\ntype __Type { a: Int }",
       {"2: Type \"__Type\" already exists in the schema. It cannot also be defined in this type definition."}},
      {"directive twice", "directive @a on FIELD\ndirective @a on QUERY\ntype Query { a: Int }",
       {"2: There can be only one directive named \"@a\"."}},
      {"built-in directive", "directive @skip on FIELD\ntype Query { a: Int }",
       {"1: Directive \"@skip\" already exists in the schema. It cannot be redefined."}},
      {"two schema definitions", "schema { query: Query }\nschema { query: Query }\ntype Query { a: Int }",
       {"2: Must provide only one schema definition."}},
      {"object extended as input", "type Query { a: Int }\nextend input Query { b: Int }",
       {"2: Cannot extend non-input object type \"Query\"."}},
      {"enum extended as object", "type Query { a: Int }\nenum E { X }\nextend type E { b: Int }",
       {"3: Cannot extend non-object type \"E\"."}},
      {"scalar extended as union", "type Query { a: Int }\nunion U = Query\nextend scalar U @deprecated",
       {"3: Cannot extend non-scalar type \"U\"."}},
      {"extension-created type extended with another kind",
       "type Query { a: Int }\nextend interface I { a: Int }\nextend enum I { X }",
       {"3: Cannot extend non-enum type \"I\"."}},
      {"introspection type extended", "type Query { a: Int }\nextend type __Schema { extra: Int }",
       {"2: Name \"__Schema\" must not begin with \"__\", which is reserved by GraphQL introspection."}},
      {"operation in a schema", "type Query { a: Int }\nquery { a }",
       {"2: Operation definitions are not allowed in a schema."}},
      {"fragment in a schema", "type Query { a: Int }\n\nfragment F on Query { a }",
       {"3: Fragment definitions are not allowed in a schema."}},
  });
  EXPECT_EQ(loadErrors({{"a.graphqls", "type Query { a: Int }"}, {"b.graphqls", "\n\ntype Query { b: Int }"}}),
            (std::vector<std::string>{"b.graphqls:3: There can be only one type named \"Query\"."}));
  // The prelude's own names are reported for the source that redefines them.
  EXPECT_EQ(loadErrors({{"a.graphqls", "type Query { a: Int }"}, {"b.graphqls", "enum __TypeKind { X }"}}),
            (std::vector<std::string>{"b.graphqls:1: Type \"__TypeKind\" already exists in the schema. It cannot "
                                      "also be defined in this type definition."}));
}

TEST(SchemaErrors, UnknownTypesAndDirectives) {
  // An unresolved name must not lead to a second complaint. With `query: Root` the only error is
  // the unknown type, not a missing query root as well. Several unknown names are all reported, in
  // source order, rather than stopping at the first.
  runCases({
      {"field type", "type Query {\n  a: [Staf!]\n}", {"2: Unknown type \"Staf\"."}},
      {"argument type", "type Query {\n  a(\n    x: Filtre\n  ): Int\n}", {"3: Unknown type \"Filtre\"."}},
      {"input field type", "type Query { a: Int }\ninput I { x: Nope! }", {"2: Unknown type \"Nope\"."}},
      {"union member", "type Query { a: Int }\nunion U = Query | Missing", {"2: Unknown type \"Missing\"."}},
      {"interface", "type Query implements Missing { a: Int }", {"1: Unknown type \"Missing\"."}},
      {"directive argument type", "directive @d(x: Nope) on FIELD\ntype Query { a: Int }",
       {"1: Unknown type \"Nope\"."}},
      {"root operation type", "schema { query: Root }\ntype Query { a: Int }", {"1: Unknown type \"Root\"."}},
      {"names are case-sensitive", "type Query { a: string }", {"1: Unknown type \"string\"."}},
      {"several at once", "type Query {\n  a: A\n  b: B\n}\ninput I { c: C }",
       {"2: Unknown type \"A\".", "3: Unknown type \"B\".", "5: Unknown type \"C\"."}},
      {"unknown directive", "type Query {\n  a: Int @nope\n}", {"2: Unknown directive \"@nope\"."}},
      {"unknown directive on a type extension", "type Query { a: Int }\nextend type Query @nope",
       {"2: Unknown directive \"@nope\"."}},
  });
}

TEST(SchemaErrors, DuplicateMembers) {
  // Members added by an extension are checked against those of the base type, and the error is
  // placed at the extension. Arguments are named with their owner, as in "Query.a(x:)" for a field
  // and "@d(x:)" for a directive. A repeated root has two messages: one when both entries are in
  // the same schema definition, another when an extension repeats it.
  runCases({
      {"field", "type Query {\n  a: Int\n  a: String\n}", {"3: Field \"Query.a\" can only be defined once."}},
      {"field through an extension", "type Query { a: Int }\nextend type Query { a: Int }",
       {"2: Field \"Query.a\" can only be defined once."}},
      {"interface field", "type Query { a: Int }\ninterface I { x: Int, x: Int }",
       {"2: Field \"I.x\" can only be defined once."}},
      {"argument", "type Query {\n  a(x: Int, y: Int, x: String): Int\n}",
       {"2: Argument \"Query.a(x:)\" can only be defined once."}},
      {"directive argument", "directive @d(x: Int, x: Int) on FIELD\ntype Query { a: Int }",
       {"1: Argument \"@d(x:)\" can only be defined once."}},
      {"enum value", "type Query { a: Int }\nenum E {\n  X\n  Y\n  X\n}",
       {"5: Enum value \"E.X\" can only be defined once."}},
      {"enum value through an extension", "type Query { a: Int }\nenum E { X }\nextend enum E { X }",
       {"3: Enum value \"E.X\" can only be defined once."}},
      {"input field", "type Query { a: Int }\ninput I { x: Int }\nextend input I { x: Int }",
       {"3: Field \"I.x\" can only be defined once."}},
      {"union member", "type Query { a: Int }\ntype A { a: Int }\nunion U = A | A",
       {"3: Union type U can only include type A once."}},
      {"union member through an extension", "type Query { a: Int }\ntype A { a: Int }\nunion U = A\nextend union U = A",
       {"4: Union type U can only include type A once."}},
      {"interface", "type Query { a: Int }\ninterface I { a: Int }\ntype T implements I & I { a: Int }",
       {"3: Type T can only implement I once."}},
      {"query root in a schema definition", "schema {\n  query: Query\n  query: Query\n}\ntype Query { a: Int }",
       {"3: There can be only one query type in schema."}},
      {"root redefined by an extension",
       "schema { query: Query }\nextend schema { query: Query }\ntype Query { a: Int }",
       {"2: Type for query already defined in the schema. It cannot be redefined."}},
  });
}

// A type written without a body parses, so emptiness is found by the later schema checks and
// reported at the type's own line, in words that depend on its kind.
TEST(SchemaErrors, EmptyTypes) {
  runCases({
      {"object", "type Query { a: Int }\ntype Empty", {"2: Type Empty must define one or more fields."}},
      {"object made by an extension", "directive @tag on OBJECT\ntype Query { a: Int }\nextend type Empty @tag",
       {"3: Type Empty must define one or more fields."}},
      {"interface", "type Query { a: Int }\ninterface I", {"2: Type I must define one or more fields."}},
      {"union", "type Query { a: Int }\nunion U", {"2: Union type U must define one or more member types."}},
      {"enum", "type Query { a: Int }\nenum E", {"2: Enum type E must define one or more values."}},
      {"input object", "type Query { a: Int }\ninput I", {"2: Input Object type I must define one or more fields."}},
  });
}

// Input objects may not be used as field results, and objects or unions may not be used for
// arguments or input fields. The check looks through the wrappers to the named type, but the
// message prints the type as written: [Filter!]! is rejected because of Filter and shown in full.
// The error is placed at the field or argument, not at the type it names.
TEST(SchemaErrors, InputAndOutputTypesInTheWrongPlace) {
  runCases({
      {"output field of an input type", "type Query {\n  a: Filter\n}\ninput Filter { x: Int }",
       {"2: The type of Query.a must be Output Type but got: Filter."}},
      {"wrapped input type", "type Query {\n  a: [Filter!]!\n}\ninput Filter { x: Int }",
       {"2: The type of Query.a must be Output Type but got: [Filter!]!."}},
      {"argument of an output type", "type Query {\n  a(x: Query): Int\n}",
       {"2: The type of Query.a(x:) must be Input Type but got: Query."}},
      {"input field of an output type", "type Query { a: Int }\ninput Filter {\n  q: [Query]\n}",
       {"3: The type of Filter.q must be Input Type but got: [Query]."}},
      {"input field of a union", "type Query { a: Int }\nunion U = Query\ninput Filter { u: U }",
       {"3: The type of Filter.u must be Input Type but got: U."}},
      {"directive argument of an output type", "directive @d(x: Query) on FIELD\ntype Query { a: Int }",
       {"1: The type of @d(x:) must be Input Type but got: Query."}},
  });
}

// Results may be narrower than the interface asks for, but arguments must match exactly. If O
// implements N, a field of type O! satisfies N, whereas String does not satisfy String!, and an
// argument of type Int! does not satisfy Int. An added argument must be optional: `more: Int!` is
// rejected, while `d: Int! = 1` passes because its default makes it so.
TEST(SchemaErrors, InterfaceImplementations) {
  const std::string iface = "type Query { a: Int }\ninterface I {\n  x(arg: Int): String!\n}\n";  // lines 1-4
  runCases({
      {"field missing", iface + "type T implements I {\n  y: Int\n}",
       {"5: Interface field I.x expected but T does not provide it."}},
      {"field of another type", iface + "type T implements I {\n  x(arg: Int): Int!\n}",
       {"6: Interface field I.x expects type String! but T.x is type Int!."}},
      {"nullable where the interface is non-null", iface + "type T implements I {\n  x(arg: Int): String\n}",
       {"6: Interface field I.x expects type String! but T.x is type String."}},
      {"argument missing", iface + "type T implements I {\n  x: String!\n}",
       {"6: Interface field argument I.x(arg:) expected but T.x does not provide it."}},
      {"argument of another type", iface + "type T implements I {\n  x(arg: Int!): String!\n}",
       {"6: Interface field argument I.x(arg:) expects type Int but T.x(arg:) is type Int!."}},
      {"extra required argument", iface + "type T implements I {\n  x(arg: Int, more: Int!): String!\n}",
       {"6: Object field T.x includes required argument more that is missing from the Interface field I.x."}},
      {"not an interface", iface + "type T implements Query {\n  a: Int\n}",
       {"5: Type T must only implement Interface types, it cannot implement Query."}},
      {"interface implementing itself", "type Query { a: Int }\ninterface I implements I { a: Int }",
       {"2: Type I cannot implement itself because it would create a circular reference."}},
      {"ancestor not declared",
       "type Query { a: Int }\ninterface A { a: Int }\ninterface B implements A { a: Int }\n"
       "type T implements B { a: Int }",
       {"4: Type T must implement A because it is implemented by B."}},
      {"interfaces implementing each other",
       "type Query { a: Int }\ninterface A implements B { a: Int }\ninterface B implements A { a: Int }",
       {"2: Type A cannot implement B because it would create a circular reference.",
        "3: Type B cannot implement A because it would create a circular reference."}},
      {"field added to the interface by an extension",
       iface + "type T implements I {\n  x(arg: Int): String!\n}\nextend interface I { y: Int }",
       {"5: Interface field I.y expected but T does not provide it."}},
  });
  // Covariant results and extra optional arguments are allowed.
  EXPECT_EQ(loadErrors("type Query { a: Int }\ninterface N { id: ID }\ninterface I { n: N, l: [N] }\n"
                       "type O implements N { id: ID! }\ntype T implements I { n: O!, l: [O!]!, extra: Int }\n"
                       "type U implements I { n(opt: Int, d: Int! = 1): N, l: [N] }"),
            (std::vector<std::string>{"ok"}));
}

TEST(SchemaErrors, UnionMembersMustBeObjects) {
  runCases({
      {"scalar member", "type Query { a: Int }\nunion U = Query | String",
       {"2: Union type U can only include Object types, it cannot include String."}},
      {"interface and union members",
       "type Query { a: Int }\ninterface I { a: Int }\nunion V = Query\nunion U =\n  | I\n  | V",
       {"5: Union type U can only include Object types, it cannot include I.",
        "6: Union type U can only include Object types, it cannot include V."}},
  });
}

TEST(SchemaErrors, ReservedNames) {
  // Shared tail of the expected messages. Each case puts the quoted name in front of it, and that
  // name comes without its owner: "__secret", not "Query.__secret".
  const std::string reserved = "must not begin with \"__\", which is reserved by GraphQL introspection.";
  runCases({
      {"type", "type Query { a: Int }\ntype __Thing { a: Int }", {"2: Name \"__Thing\" " + reserved}},
      {"type made by an extension", "type Query { a: Int }\nextend type __Thing { a: Int }",
       {"2: Name \"__Thing\" " + reserved}},
      {"field", "type Query {\n  __secret: Int\n}", {"2: Name \"__secret\" " + reserved}},
      {"argument", "type Query {\n  a(__x: Int): Int\n}", {"2: Name \"__x\" " + reserved}},
      {"enum value", "type Query { a: Int }\nenum E {\n  A\n  __B\n}", {"4: Name \"__B\" " + reserved}},
      {"input field", "type Query { a: Int }\ninput I {\n  __f: Int\n}", {"3: Name \"__f\" " + reserved}},
      {"directive", "directive @__d on FIELD\ntype Query { a: Int }", {"1: Name \"__d\" " + reserved}},
      {"directive argument", "directive @d(\n  __x: Int\n) on FIELD\ntype Query { a: Int }",
       {"2: Name \"__x\" " + reserved}},
  });
}

TEST(SchemaErrors, AppliedDirectives) {
  // Leaving out a required argument and passing null for it are different errors: `@specifiedBy`
  // alone gives "is required, but it was not provided", while `url: null` gives "Expected value of
  // type". Enum values must be bare names, so the quoted "LOW" is refused even though LOW exists
  // in Level. Built-in directives are checked like custom ones, and in the same way for location,
  // repetition and arguments.
  runCases({
      {"wrong location", "type Query {\n  a: Int @include(if: true)\n}",
       {"2: Directive \"@include\" may not be used on FIELD_DEFINITION."}},
      {"deprecated on a type", "type Query @deprecated { a: Int }",
       {"1: Directive \"@deprecated\" may not be used on OBJECT."}},
      {"specifiedBy on an object", "type Query @specifiedBy(url: \"x\") { a: Int }",
       {"1: Directive \"@specifiedBy\" may not be used on OBJECT."}},
      {"custom directive on the schema", "directive @d on OBJECT\nschema @d { query: Query }\ntype Query { a: Int }",
       {"2: Directive \"@d\" may not be used on SCHEMA."}},
      {"non-repeatable twice", "type Query {\n  a: Int @deprecated @deprecated\n}",
       {"2: The directive \"@deprecated\" can only be used once at this location."}},
      {"non-repeatable on a type and its extension",
       "directive @tag on OBJECT\ntype Query @tag { a: Int }\nextend type Query @tag",
       {"3: The directive \"@tag\" can only be used once at this location."}},
      {"repeatable twice is fine", "directive @tag repeatable on OBJECT\ntype Query @tag @tag { a: Int }", {}},
      {"unknown argument", "type Query {\n  a: Int @deprecated(why: \"x\")\n}",
       {"2: Unknown argument \"why\" on directive \"@deprecated\"."}},
      {"argument twice", "type Query {\n  a: Int @deprecated(reason: \"x\", reason: \"y\")\n}",
       {"2: There can be only one argument named \"reason\"."}},
      {"required argument missing", "scalar Url @specifiedBy\ntype Query { a: Url }",
       {"1: Directive \"@specifiedBy\" argument \"url\" of type \"String!\" is required, but it was not provided."}},
      {"argument of the wrong type", "type Query {\n  a: Int @deprecated(reason: 5)\n}",
       {"2: String cannot represent a non string value: 5"}},
      {"null for a non-null argument", "scalar Url @specifiedBy(url: null)\ntype Query { a: Url }",
       {"1: Expected value of type \"String!\", found null."}},
      {"enum argument", "enum Level { LOW HIGH }\ndirective @d(l: Level) on FIELD_DEFINITION\n"
                        "type Query {\n  a: Int @d(l: MIDDLE)\n  b: Int @d(l: \"LOW\")\n}",
       {"4: Value \"MIDDLE\" does not exist in \"Level\" enum.",
        "5: Enum \"Level\" cannot represent non-enum value: \"LOW\"."}},
  });
}

// A default is checked against its declared type when the schema loads, and a bad one is reported
// at the line of the argument or input field. Int covers the signed 64-bit range here:
// 9223372036854775808 is one past the maximum and fails, while -9223372036854775808 is the minimum
// and loads.
TEST(SchemaErrors, DefaultValues) {
  // Some literals are accepted for another type: an integer for a Float, and an integer or a
  // string for an ID, so only 1.0 fails in the ID case. A lone value stands for a list of one, so
  // 3 fits [Int] and "s" is judged as an Int. List items are checked one by one: [1, null, "c"]
  // gives two errors, in item order. In the object case {x: 1, z: 2} fails only on z, and {y: 1}
  // only on the missing x.
  runCases({
      {"string for an Int", "type Query {\n  a(x: Int = \"no\"): Int\n}",
       {"2: Int cannot represent non-integer value: \"no\""}},
      {"Int beyond 64 bits", "type Query {\n  a(x: Int = 9223372036854775808): Int\n}",
       {"2: Int cannot represent non 64-bit signed integer value: 9223372036854775808"}},
      {"largest Int", "type Query {\n  a(x: Int = -9223372036854775808, y: Float = 1): Int\n}", {}},
      {"float for an Int", "type Query {\n  a(x: Int = 1.5): Int\n}", {"2: Int cannot represent non-integer value: 1.5"}},
      {"string for a Float", "type Query {\n  a(x: Float = \"1\"): Int\n}",
       {"2: Float cannot represent non numeric value: \"1\""}},
      {"number for a Boolean", "type Query {\n  a(x: Boolean = 0): Int\n}",
       {"2: Boolean cannot represent a non boolean value: 0"}},
      {"float for an ID", "type Query {\n  a(x: ID = 1.0, y: ID = 7, z: ID = \"k\"): Int\n}",
       {"2: ID cannot represent a non-string and non-integer value: 1.0"}},
      {"null for a non-null", "type Query {\n  a(x: Int! = null): Int\n}",
       {"2: Expected value of type \"Int!\", found null."}},
      {"list items", "type Query {\n  a(x: [Int!] = [1, null, \"c\"]): Int\n}",
       {"2: Expected value of type \"Int!\", found null.", "2: Int cannot represent non-integer value: \"c\""}},
      {"single value for a list", "type Query {\n  a(x: [Int] = 3, y: [Int] = \"s\"): Int\n}",
       {"2: Int cannot represent non-integer value: \"s\""}},
      {"input object fields", "type Query {\n  a(f: F = {x: 1, z: 2}): Int\n  b(f: F = {y: 1}): Int\n  c(f: F = 1): Int\n}\n"
                              "input F {\n  x: Int!\n  y: Int\n}",
       {"2: Field \"z\" is not defined by type \"F\".", "3: Field \"F.x\" of required type \"Int!\" was not provided.",
        "4: Expected value of type \"F\", found 1."}},
      {"input object field twice", "type Query {\n  a(f: F = {x: 1, x: 2}): Int\n}\ninput F { x: Int }",
       {"2: There can be only one input field named \"x\"."}},
      {"input field default", "type Query { a: Int }\ninput F {\n  x: Int = true\n}",
       {"3: Int cannot represent non-integer value: true"}},
      {"custom scalars take any literal", "scalar Json\ntype Query {\n  a(x: Json = {a: [1, \"b\", null]}): Int\n}", {}},
  });
}

// An input is required when its type is non-null and it has no default. `x: Int!` can therefore
// not be deprecated, since callers could not stop sending it, but `x: Int! = 1` can. The rule is
// the same for field arguments, directive arguments and input fields.
TEST(SchemaErrors, DeprecatingRequiredInputs) {
  runCases({
      {"required argument", "type Query {\n  a(x: Int! @deprecated): Int\n}",
       {"2: Required argument Query.a(x:) cannot be deprecated."}},
      {"required input field", "type Query { a: Int }\ninput F {\n  x: Int! @deprecated(reason: \"old\")\n}",
       {"3: Required input field F.x cannot be deprecated."}},
      {"required directive argument", "directive @d(x: Int! @deprecated) on FIELD\ntype Query { a: Int }",
       {"1: Required argument @d(x:) cannot be deprecated."}},
      {"with a default it is not required", "type Query {\n  a(x: Int! = 1 @deprecated): Int\n}", {}},
  });
}

// Input objects that need each other through non-null fields could never be given a finite value.
// A nullable link ends the chain with null, and a list link can end it with an empty list, even
// when the list and its items are non-null.
TEST(SchemaErrors, InputObjectCycles) {
  runCases({
      {"itself", "type Query { a: Int }\ninput A {\n  self: A!\n}",
       {"3: Cannot reference Input Object \"A\" within itself through a series of non-null fields: \"self\"."}},
      {"through another", "type Query { a: Int }\ninput A {\n  b: B!\n}\ninput B {\n  c: C!\n}\ninput C {\n  a: A!\n}",
       {"3: Cannot reference Input Object \"A\" within itself through a series of non-null fields: \"b.c.a\"."}},
      {"a nullable link breaks the cycle", "type Query { a: Int }\ninput A { b: B! }\ninput B { a: A }", {}},
      {"a list breaks the cycle", "type Query { a: Int }\ninput A { b: [A!]! }", {}},
  });
}

// The search follows what a directive's definition depends on: directives on its arguments, then
// the arguments' types and the directives applied inside them. In the second case @d takes an F,
// and F's field y carries @d, which closes the loop. The error is placed at the directive's
// definition, not at the use that closes the loop. Depending on @e is fine because nothing in @e
// leads back to @d.
TEST(SchemaErrors, DirectivesReferencingThemselves) {
  runCases({
      {"on its own argument", "directive @d(x: Int @d) on ARGUMENT_DEFINITION\ntype Query { a: Int }",
       {"1: Directive \"@d\" must not reference itself."}},
      {"through an argument's input type",
       "directive @d(x: F) on INPUT_FIELD_DEFINITION\ninput F { y: Int @d }\ntype Query { a: Int }",
       {"1: Directive \"@d\" must not reference itself."}},
      {"through an enum", "directive @d(x: E) on ENUM_VALUE\nenum E { A @d }\ntype Query { a: Int }",
       {"1: Directive \"@d\" must not reference itself."}},
      {"using another directive is fine",
       "directive @e on ARGUMENT_DEFINITION\ndirective @d(x: Int @e) on FIELD_DEFINITION\ntype Query { a: Int @d }", {}},
  });
}

TEST(SchemaErrors, RootTypes) {
  runCases({
      {"no query type", "type Mutation { a: Int }", {"1: Query root type must be provided."}},
      {"query type of another kind", "enum Query { A }", {"1: Query root type must be Object type, it cannot be Query."}},
      {"named query root of another kind", "schema {\n  query: Root\n}\ninput Root { a: Int }",
       {"2: Query root type must be Object type, it cannot be Root."}},
      {"mutation root of another kind", "type Query { a: Int }\nscalar Mutation",
       {"2: Mutation root type must be Object type if provided, it cannot be Mutation."}},
      {"subscription root of another kind", "type Query { a: Int }\nunion Subscription = Query",
       {"2: Subscription root type must be Object type if provided, it cannot be Subscription."}},
      {"one type for two roots", "schema {\n  query: Query\n  mutation: Query\n}\ntype Query { a: Int }",
       {"3: All root types must be different, \"Query\" type is used as query and mutation root types."}},
      {"a schema definition without query", "schema {\n  mutation: M\n}\ntype Query { a: Int }\ntype M { a: Int }",
       {"1: Query root type must be provided."}},
  });
  // With no source at all but the prelude there is no query root.
  EXPECT_EQ(loadErrors(std::vector<SchemaSource>{}),
            (std::vector<std::string>{"prelude.graphqls:1: Query root type must be provided."}));
  // An empty source is an empty schema.
  EXPECT_EQ(loadErrors({{"empty.graphqls", ""}, {"query.graphqls", "type Query { a: Int }"}}),
            (std::vector<std::string>{"ok"}));
}

}  // namespace
}  // namespace graph::runtime
