#include "graph/runtime/source.h"

#include <gtest/gtest.h>

#include <string>

namespace graph::runtime {
namespace {

TEST(GraphRuntimeSource, LocationOfOffsets) {
  struct Case {
    std::string text;
    std::size_t offset;
    SourceLocation location;
  };
  const Case cases[] = {
      {"abc", 0, {1, 1}},
      {"abc", 2, {1, 3}},
      {"abc", 3, {1, 4}},          // just past the end
      {"abc", 99, {1, 4}},         // clamped to the end
      {"a\nb", 2, {2, 1}},
      {"a\r\nb", 3, {2, 1}},       // "\r\n" is one line terminator
      {"a\r\nb", 2, {1, 3}},       // the "\n" of "\r\n" still ends line 1
      {"a\rb", 2, {2, 1}},
      {"a\n\r\n\rb", 5, {4, 1}},
      {"\xC3\xA9 b", 3, {1, 3}},   // "é" is one column
      {"\xF0\x9F\x98\x80x", 4, {1, 2}},
      {"x\n\t\xE2\x82\xAC y", 7, {2, 4}},
      {"", 0, {1, 1}},
  };
  for (const Case& c : cases) {
    Source source(c.text);
    EXPECT_EQ(source.locationOf(c.offset), c.location) << c.text << " @" << c.offset;
  }
}

TEST(GraphRuntimeSource, OwnsItsTextAndName) {
  std::string text = "{ a }";
  Source source(text, "schema.graphqls");
  text[2] = 'b';
  EXPECT_EQ(source.body(), "{ a }");
  EXPECT_EQ(source.name(), "schema.graphqls");
  EXPECT_EQ(Source("{ a }").name(), "GraphQL request");
}

}  // namespace
}  // namespace graph::runtime
