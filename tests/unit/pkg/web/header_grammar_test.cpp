// The shared pieces of HTTP's text grammar: parameters after ";", lists, blanks, case and
// percent-decoding.
#include "pkg/web/header_grammar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// Copies the parsed parameters into plain string pairs so that a whole list compares with the
// table in one EXPECT_EQ. Order and repeated names are kept, so a parameter in the wrong place
// fails the comparison too.
Parameters parametersOf(const web::ParameterizedValue& value) {
  Parameters out;
  for (const auto& p : value.parameters) out.emplace_back(p.name, p.value);
  return out;
}

// Malformed input still yields a head and whatever parameters could be read; wellFormed alone
// tells strict callers to refuse it. That is why the cases marked false also state a head and
// parameters. Names come back in lower case, while values keep theirs: "Charset=UTF-8" gives
// charset and UTF-8.
TEST(HeaderParameters, HeadParametersAndStrictness) {
  struct Case {
    std::string value;
    std::string head;
    Parameters parameters;
    bool wellFormed;
  };
  // Quotes decide most of these results. In boundary="a;b\"c" the semicolon is inside quotes and
  // does not split, and the escaped quote loses its backslash, giving a;b"c. Quotes come off only
  // when they enclose the whole value: x="1" y keeps them as text, while x="1"y" ends in one and
  // becomes 1"y. One trailing semicolon is still well-formed, but an empty parameter between two
  // semicolons is not.
  const std::vector<Case> cases = {
      {"application/json", "application/json", {}, true},
      {" text/plain ; Charset=UTF-8 ", "text/plain", {{"charset", "UTF-8"}}, true},
      {"text/plain;", "text/plain", {}, true},
      {"multipart/form-data; boundary=\"a;b\\\"c\"", "multipart/form-data", {{"boundary", "a;b\"c"}}, true},
      {"a/b; x=1; y=\"2\"", "a/b", {{"x", "1"}, {"y", "2"}}, true},
      // The lenient readings a content disposition needs, each not well-formed.
      {"form-data; name=\"photo\"; filename=\"my file.jpg\"", "form-data", {{"name", "photo"}, {"filename", "my file.jpg"}}, false},
      {"a/b; filename=my file.jpg", "a/b", {{"filename", "my file.jpg"}}, false},
      {"a/b; x =1", "a/b", {{"x", "1"}}, false},
      {"a/b; x= 1", "a/b", {{"x", "1"}}, false},
      {"a/b; x=", "a/b", {{"x", ""}}, false},
      {"a/b; x=\"open", "a/b", {{"x", "\"open"}}, false},
      {"a/b; x=\"1\" y", "a/b", {{"x", "\"1\" y"}}, false},
      {"a/b; x=\"1\"y\"", "a/b", {{"x", "1\"y"}}, false},
      {"a/b;; x=1", "a/b", {{"x", "1"}}, false},
      {"a/b; ; x=1", "a/b", {{"x", "1"}}, false},
      {"a/b; flag", "a/b", {}, false},
      {"a/b; x=a/c", "a/b", {{"x", "a/c"}}, false},
      {"text / plain", "text / plain", {}, false},
      {"text/", "text/", {}, false},
      {"\"text/plain\"", "\"text/plain\"", {}, false},
      {"", "", {}, false},
      // A backslash as the last character inside an open quote.
      {"\"\\", "\"\\", {}, false},
      {"a/b; x=\"y\\", "a/b", {{"x", "\"y\\"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const web::ParameterizedValue parsed = web::parseParameters(c.value);
    EXPECT_EQ(parsed.head, c.head);
    EXPECT_EQ(parametersOf(parsed), c.parameters);
    EXPECT_EQ(parsed.wellFormed, c.wellFormed);
  }
}

// The callback's return value steers the walk: false asks for the next element, true ends it, and
// forEachListElement returns whether it was ended that way.
TEST(HeaderLists, ElementsAreTrimmedEmptyOnesIncludedAndTheCallerMayStop) {
  std::vector<std::string> seen;
  const bool stopped = web::forEachListElement(" a, b ,,\tc ", [&](std::string_view e) {
    seen.emplace_back(e);
    return false;
  });
  EXPECT_FALSE(stopped);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "", "c"}));
  seen.clear();
  // Returning true at "y" must keep "z" from being visited, so the list seen ends with the element
  // that stopped the walk.
  EXPECT_TRUE(web::forEachListElement("x, y, z", [&](std::string_view e) {
    seen.emplace_back(e);
    return e == "y";
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "y"}));
}

TEST(HeaderText, CaseBlanksTokensAndHexDigits) {
  EXPECT_EQ(text::asciiLowered("Content-TYPE \xC3\x84"), "content-type \xC3\x84");  // non-ASCII unchanged
  EXPECT_TRUE(text::equalsIgnoreCase("Upgrade", "uPGRADE"));
  EXPECT_FALSE(text::equalsIgnoreCase("Upgrade", "Upgrades"));
  EXPECT_EQ(text::trimBlanks(" \t x y \t"), "x y");
  EXPECT_EQ(text::trimBlanks(" \r\n"), "\r\n");  // only spaces and tabs are blanks
  EXPECT_TRUE(web::isToken("x-Token_1.~!#$%&'*+^`|"));
  // The last string is built with an explicit length of 3; without it the literal would end at its
  // NUL and become "a", a valid token.
  for (const std::string& bad : std::vector<std::string>{"", "a b", "a/b", "a\"", "a,b", std::string("a\0b", 3)}) {
    EXPECT_FALSE(web::isToken(bad)) << bad;
  }
  EXPECT_EQ(text::hexDigitValue('0'), 0);
  EXPECT_EQ(text::hexDigitValue('f'), 15);
  EXPECT_EQ(text::hexDigitValue('F'), 15);
  EXPECT_EQ(text::hexDigitValue('g'), -1);
}

// A failed decode returns no value and reports the offset of the percent sign that starts the
// first bad escape. In "%41%g1" the good escape fills offsets 0 to 2, so the report is 3. An
// escape cut off by the end of the text, as in "%4", is bad as well.
TEST(PercentDecode, BytesPlusSignsAndTheFirstBadEscape) {
  struct Case {
    std::string text;
    web::PlusIs plus;
    std::optional<std::string> want;
    std::size_t badAt = 0;
  };
  const std::vector<Case> cases = {
      {"a%20b+c", web::PlusIs::kBlank, "a b c"},
      {"a%20b+c", web::PlusIs::kPlus, "a b+c"},
      {"%41%6a%6A", web::PlusIs::kPlus, "Ajj"},
      {"%00", web::PlusIs::kPlus, std::string("\0", 1)},
      {"", web::PlusIs::kPlus, ""},
      {"ok%zz", web::PlusIs::kPlus, std::nullopt, 2},
      {"%4", web::PlusIs::kPlus, std::nullopt, 0},
      {"abc%", web::PlusIs::kBlank, std::nullopt, 3},
      {"%41%g1", web::PlusIs::kPlus, std::nullopt, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 99 matches no expected offset, so a failure that leaves the variable unwritten is caught.
    std::size_t bad = 99;
    EXPECT_EQ(web::percentDecode(c.text, c.plus, &bad), c.want);
    if (!c.want) EXPECT_EQ(bad, c.badAt);
  }
}

}  // namespace
