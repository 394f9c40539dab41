/*
 * Checks header name spelling, the header collection and the splitting of a request target, each
 * through its public calls. The collection is driven through one sequence of changes, so its later
 * expectations depend on the earlier calls, while the other two tests run independent rows of a
 * table.
 */
#include "pkg/web/headers.h"
#include "pkg/web/request.h"

#include <gtest/gtest.h>

namespace {

TEST(CanonicalHeaderKey, CapitalisesWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"x-apollo-tracing", "X-Apollo-Tracing"},
      {"a--b", "A--B"},
      {"-x", "-X"},
      {"authorization", "Authorization"},
      {"bad header", "bad header"},  // a blank: left alone
      {"bad\xC3\xA9", "bad\xC3\xA9"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(web::canonicalHeaderKey(in), out) << in;
}

TEST(Headers, LooksUpWithoutCaseAndKeepsOrder) {
  web::Headers h;
  h.add("Vary", "a");
  h.add("vary", "b");
  h.add("X", "1");
  EXPECT_EQ(h.get("VARY"), "a");
  EXPECT_EQ(h.values("Vary"), (std::vector<std::string_view>{"a", "b"}));
  // Setting replaces both earlier values with one, and the new field no longer stands ahead of X.
  h.set("VaRy", "c");
  EXPECT_EQ(h.values("vary"), (std::vector<std::string_view>{"c"}));
  EXPECT_EQ(h.fields().front().name, "X");
  h.erase("x");
  EXPECT_FALSE(h.has("X"));
  EXPECT_EQ(h.get("missing"), "");
}

struct TargetCase {
  std::string target;
  bool ok;
  std::string rawPath, path, rawQuery;
  bool hasQuery;
};

// rawPath keeps the escapes that path decodes: "/a%2Fb" and "/a/b" share a path and differ only
// there. The query stays undecoded, and hasQuery separates "/q?" from "/q", whose query text is
// empty in both.
TEST(ParseTarget, SplitsAndDecodes) {
  const std::vector<TargetCase> cases = {
      {"/img/a/b.jpg", true, "/img/a/b.jpg", "/img/a/b.jpg", "", false},
      {"/q?x=1&y=%20", true, "/q", "/q", "x=1&y=%20", true},
      {"/q?", true, "/q", "/q", "", true},
      {"/a%20b", true, "/a%20b", "/a b", "", false},
      {"/a%2Fb", true, "/a%2Fb", "/a/b", "", false},
      {"/a%2", false, "", "", "", false},
      {"/a%zz", false, "", "", "", false},
      {"/a%", false, "", "", "", false},
      {"http://host:1/x/y?z", true, "/x/y", "/x/y", "z", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    web::Request r;
    ASSERT_EQ(web::parseTarget(c.target, r), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.rawPath, c.rawPath);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.rawQuery, c.rawQuery);
    EXPECT_EQ(r.hasQuery, c.hasQuery);
  }
}

}  // namespace
