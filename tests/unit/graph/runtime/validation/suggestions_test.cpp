// Suggestion lists: lexical distance, natural order, threshold, and the "Did you mean"
// sentence.
#include "graph/runtime/validation/suggestions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace graph::runtime::validation {
namespace {

TEST(Suggestions, LexicalDistance) {
  struct Row {
    std::string_view a, b;
    int threshold;
    int distance;
  };
  const Row rows[] = {
      {"name", "name", 3, 0},
      {"name", "NAME", 3, 1},      // a change of case alone is one edit
      {"nmae", "name", 3, 1},      // neighbours swapped
      {"nam", "name", 3, 1},       // insertion
      {"names", "name", 3, 1},     // deletion
      {"nome", "name", 3, 1},      // substitution
      {"Nmae", "name", 3, 1},      // case is ignored beside other edits
      {"abcdef", "badcfe", 3, 3},  // three swaps
      {"ca", "abc", 3, 3},         // no edit twice on one place: not 2
      {"kawVolume", "barkVolume", 4, 3},
      {"kawVolume", "barkVolume", 2, -1},  // beyond the threshold
      {"a", "abcdef", 2, -1},              // lengths differ by more than the threshold
  };
  for (const Row& row : rows) {
    EXPECT_EQ(lexicalDistance(row.a, row.b, row.threshold), row.distance) << row.a << " / " << row.b;
  }
}

TEST(Suggestions, NaturalCompare) {
  EXPECT_LT(naturalCompare("a2", "a10"), 0);
  EXPECT_GT(naturalCompare("a10", "a2"), 0);
  EXPECT_EQ(naturalCompare("abc", "abc"), 0);
  EXPECT_LT(naturalCompare("abc", "abd"), 0);
  EXPECT_LT(naturalCompare("ab", "abc"), 0);
  EXPECT_LT(naturalCompare("B", "a"), 0);  // by character code
  EXPECT_LT(naturalCompare("a01", "a1"), 0);  // a leading zero ends the number
  EXPECT_LT(naturalCompare("x9y", "x10"), 0);
}

TEST(Suggestions, ListSortsByDistanceThenName) {
  EXPECT_EQ(suggestionList("nmae", {"id", "name", "nickname", "game", "Name"}),
            (std::vector<std::string_view>{"Name", "name", "game"}));
  // Threshold floor(len * 0.4) + 1: 2 for a name of 3 letters.
  EXPECT_EQ(suggestionList("abc", {"a", "ab", "abcde", "abcdef", "xyz"}),
            (std::vector<std::string_view>{"ab", "a", "abcde"}));
  EXPECT_EQ(suggestionList("f2", {"f10", "f3", "f1"}), (std::vector<std::string_view>{"f1", "f3"}));  // f10: 2 edits
  EXPECT_EQ(suggestionList("x", {"x", "x", "y"}), (std::vector<std::string_view>{"x", "y"}));
  EXPECT_TRUE(suggestionList("zzzz", {"name", "id"}).empty());
}

TEST(Suggestions, DidYouMean) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(didYouMean(V{}), "");
  EXPECT_EQ(didYouMean(V{"a"}), " Did you mean \"a\"?");
  EXPECT_EQ(didYouMean(V{"a", "b"}), " Did you mean \"a\" or \"b\"?");
  EXPECT_EQ(didYouMean(V{"a", "b", "c"}), " Did you mean \"a\", \"b\", or \"c\"?");
  EXPECT_EQ(didYouMean(V{"a", "b", "c", "d", "e", "f", "g"}), " Did you mean \"a\", \"b\", \"c\", \"d\", or \"e\"?");
  EXPECT_EQ(didYouMean("to use an inline fragment on", V{"Cat"}), " Did you mean to use an inline fragment on \"Cat\"?");
  EXPECT_EQ(didYouMean("the enum value", V{}), "");
}

}  // namespace
}  // namespace graph::runtime::validation
