/*
 * Checks the helpers of the document tree: printing strings and types, turning directive locations
 * into names and back, and the casts by node kind. The string and location tests work on plain
 * values, while the type and kind tests first parse a short text and so depend on the parser too.
 * Nodes are reached by pointer from the parse result, which stays in scope while they are read.
 */
#include "graph/runtime/ast.h"

#include <gtest/gtest.h>

#include <string>

#include "graph/runtime/parser.h"

namespace graph::runtime::ast {
namespace {

TEST(GraphRuntimeAst, PrintString) {
  struct Case {
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x0B\x1F", 4), "\"\\u0000\\u0001\\u000B\\u001F\""},
      {"\x7F", "\"\\u007F\""},
      {"\xC2\x80\xC2\x9F", "\"\\u0080\\u009F\""},           // C1 controls
      {"\xC2\xA0\xC3\xA9\xF0\x9F\x98\x80", "\"\xC2\xA0\xC3\xA9\xF0\x9F\x98\x80\""},  // kept as they are
  };
  for (const Case& c : cases) EXPECT_EQ(printString(c.text), c.printed) << c.text;
}

TEST(GraphRuntimeAst, DirectiveLocationNames) {
  const char* names[] = {"QUERY", "MUTATION", "SUBSCRIPTION", "FIELD", "FRAGMENT_DEFINITION", "FRAGMENT_SPREAD",
                         "INLINE_FRAGMENT", "VARIABLE_DEFINITION", "SCHEMA", "SCALAR", "OBJECT", "FIELD_DEFINITION",
                         "ARGUMENT_DEFINITION", "INTERFACE", "UNION", "ENUM", "ENUM_VALUE", "INPUT_OBJECT",
                         "INPUT_FIELD_DEFINITION"};
  // Going from name to location and back shows a wrong entry as a different name.
  for (const char* name : names) {
    std::optional<DirectiveLocation> location = directiveLocationFromName(name);
    ASSERT_TRUE(location) << name;
    EXPECT_EQ(directiveLocationName(*location), name);
  }
  // The lookup is exact: case and a trailing space both count.
  EXPECT_EQ(directiveLocationFromName("Field"), std::nullopt);
  EXPECT_EQ(directiveLocationFromName(""), std::nullopt);
  EXPECT_EQ(directiveLocationFromName(R"(QUERY )"), std::nullopt);
}

TEST(GraphRuntimeAst, PrintTypeAndNamedType) {
  struct Case {
    const char* text;
    const char* named;
  };
  // The last case has five modifiers around A, and all must be removed to reach the name.
  const Case cases[] = {{"A", "A"}, {"A!", "A"}, {"[A]", "A"}, {"[[A!]!]!", "A"}};
  for (const Case& c : cases) {
    ParsedNode<Type> type = parseType(c.text);
    ASSERT_TRUE(type.ok()) << c.text;
    EXPECT_EQ(printType(*type.node), c.text);
    EXPECT_EQ(namedTypeOf(*type.node).name.value, c.named);
  }
}

// A cast to the wrong kind gives null instead of failing, so callers can test for one kind after
// another.
TEST(GraphRuntimeAst, KindChecksOnEveryCategory) {
  ParseResult result = parse("{ a ...F ... on T { b } } fragment F on T { c }");
  ASSERT_TRUE(result.ok());
  const Definition* op = result.document->definitions()[0];
  EXPECT_NE(op->as<OperationDefinition>(), nullptr);
  EXPECT_EQ(op->as<FragmentDefinition>(), nullptr);
  EXPECT_EQ(op->as<TypeDefinition>(), nullptr);
  const SelectionSet* set = op->as<OperationDefinition>()->selectionSet;
  ASSERT_EQ(set->selections.size(), 3u);
  EXPECT_NE(set->selections[0]->as<Field>(), nullptr);
  EXPECT_EQ(set->selections[0]->as<FragmentSpread>(), nullptr);
  EXPECT_NE(set->selections[1]->as<FragmentSpread>(), nullptr);
  EXPECT_NE(set->selections[2]->as<InlineFragment>(), nullptr);
  EXPECT_EQ(set->selections[2]->as<Field>(), nullptr);
  EXPECT_EQ(set->selections.front(), set->selections[0]);
  EXPECT_EQ(set->selections.back(), set->selections[2]);
}

}  // namespace
}  // namespace graph::runtime::ast
