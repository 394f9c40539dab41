// The playground page through its handler, the endpoint URLs it computes, and the
// escaping of its variables.
#include "transport/playground.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/response_recorder.h"
#include "support/run_awaitable.h"

namespace {

using transport::escapeHtml;
using transport::scriptStringLiteral;

// Counts matches that don't overlap, since the search resumes after the end of each hit: "aa" is
// found once in "aaa". The needle must not be empty, because the position would then never
// advance.
std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

// What a test needs from one response, held by value so that it stays usable after the recorder in
// serve() is gone.
struct Served {
  int status;
  std::string contentType;
  std::string body;
};

// Runs one request through the handler and returns what the recorder collected. The request,
// reader and recorder are locals that the handler takes by reference or pointer, so it has to
// finish before this function returns.
Served serve(const web::Handler& handler, const std::string& method, const std::string& target,
             const std::string& body = "") {
  testing_support::ResponseRecorder w;
  web::StringBodyReader reader(body);
  web::Request r;
  r.method = method;
  r.target = target;
  web::parseTarget(target, r);
  // The request holds a plain pointer to the reader, which is why the reader is declared in this
  // scope and not as a temporary.
  r.body = &reader;
  testing_support::runAwaitable(handler(w, r));
  return {w.code(), std::string(w.headers().get("Content-Type")), w.body()};
}

// The GET response is checked against a direct rendering of the same title and endpoint, then
// serves as the reference for the other methods.
TEST(PlaygroundHandler, ServesTheSamePageForEveryMethodPathAndBody) {
  web::Handler handler = transport::playgroundHandler("GraphQL playground", "/query");
  const Served get = serve(handler, "GET", "/");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.contentType, "text/html; charset=UTF-8");
  EXPECT_EQ(get.body, transport::renderPlayground(transport::playgroundPage("GraphQL playground", "/query")));
  EXPECT_NE(get.body.find("<title>GraphQL playground</title>"), std::string::npos);

  // HEAD is in the list as well: at the handler level it gets the same full body as GET.
  for (const char* method : {"CONNECT", "DELETE", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"}) {
    // The target carries an encoded GraphQL query, {__typename}, and the body a JSON one, to show
    // that neither is executed or changes the page.
    const Served other = serve(handler, method, "/?query=%7B__typename%7D", "{\"query\":\"{x}\"}");
    EXPECT_EQ(other.status, 200) << method;
    EXPECT_EQ(other.contentType, "text/html; charset=UTF-8") << method;
    EXPECT_EQ(other.body, get.body) << method;
  }
}

TEST(PlaygroundPage, IsAFullWindowContainerWithTheCdnFilesPinned) {
  const std::string page = transport::renderPlayground(transport::playgroundPage("GraphQL playground", "/query"));
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: nothing may come before the doctype.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(page.find("<meta charset=\"utf-8\" />"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"graphiql\">Loading...</div>"), std::string::npos);
  EXPECT_NE(page.find("#graphiql { height: 100vh; }"), std::string::npos);

  // Pairs each complete tag with a short label for failure messages. Whole tags are compared, so a
  // changed URL, hash or crossorigin attribute makes the lookup fail.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"<script src=\"https://cdn.jsdelivr.net/npm/react@18.2.0/umd/react.production.min.js\" "
       "integrity=\"sha256-S0lp+k7zWUMk2ixteM6HZvu8L9Eh//OVrt+ZfbCpmgY=\" crossorigin=\"anonymous\"></script>",
       "react"},
      {"<script src=\"https://cdn.jsdelivr.net/npm/react-dom@18.2.0/umd/react-dom.production.min.js\" "
       "integrity=\"sha256-IXWO0ITNDjfnNXIu5POVfqlgYoop36bDzhodR6LW5Pc=\" crossorigin=\"anonymous\"></script>",
       "react-dom"},
      {"<link rel=\"stylesheet\" href=\"https://cdn.jsdelivr.net/npm/graphiql@3.0.6/graphiql.min.css\" "
       "integrity=\"sha256-wTzfn13a+pLMB5rMeysPPR1hO7x0SwSeQI+cnw7VdbE=\" crossorigin=\"anonymous\" />",
       "graphiql css"},
      {"<script src=\"https://cdn.jsdelivr.net/npm/graphiql@3.0.6/graphiql.min.js\" "
       "integrity=\"sha256-eNxH+Ah7Z9up9aJYTQycgyNuy953zYZwE9Rqf5rH+r4=\" crossorigin=\"anonymous\"></script>",
       "graphiql js"},
  };
  // Position of the last tag found. Zero works as the start because the doctype occupies it, so
  // even the first tag must lie beyond.
  std::size_t previous = 0;
  for (const auto& [tag, name] : expected) {
    const std::size_t at = page.find(tag);
    // Stops the test when a tag is missing: npos is the largest std::size_t and would pass the
    // order check below.
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_EQ(count(page, tag), 1u) << name;
    // Loaded in this order, all before the inline script that uses them.
    EXPECT_GT(at, previous) << name;
    previous = at;
  }
  EXPECT_LT(previous, page.find("GraphiQL.createFetcher"));

  // The table of files and the version constant agree with the tags.
  ASSERT_EQ(transport::playgroundCdnFiles().size(), 4u);
  // The indexes follow the order of the tags above: react, react-dom, the stylesheet, then the
  // graphiql script.
  EXPECT_EQ(transport::playgroundCdnFiles()[0].integrity, transport::kReactSri);
  EXPECT_EQ(transport::playgroundCdnFiles()[1].integrity, transport::kReactDomSri);
  EXPECT_EQ(transport::playgroundCdnFiles()[2].integrity, transport::kGraphiqlCssSri);
  EXPECT_EQ(transport::playgroundCdnFiles()[3].integrity, transport::kGraphiqlJsSri);
  for (const auto& file : transport::playgroundCdnFiles()) {
    // Picks out the two graphiql files; the React URLs don't contain this text and have no part in
    // the version check.
    if (file.url.find("/graphiql@") != std::string_view::npos) {
      // The slash after the version makes the match exact: with 3.0.6 as the constant, a URL
      // holding 3.0.60 would not match.
      EXPECT_NE(file.url.find("/graphiql@" + std::string(transport::kGraphiqlVersion) + "/"),
                std::string_view::npos)
          << file.url;
    }
  }
}

// Covers a relative endpoint without any headers, where the script has to complete the URLs in the
// browser.
TEST(PlaygroundPage, RendersTheIdeWithTheHeaderEditorAndKeptHeaders) {
  const std::string page = transport::renderPlayground(transport::playgroundPage("t", "/query"));
  // With false here, the script takes the branches checked below, which put the page's own scheme
  // and host before the endpoint.
  EXPECT_NE(page.find("const endpointIsAbsolute = false;"), std::string::npos);
  EXPECT_NE(page.find("const endpoint = \"/query\";"), std::string::npos);
  EXPECT_NE(page.find(": location.protocol + '//' + location.host + endpoint;"), std::string::npos);
  EXPECT_NE(page.find(": (location.protocol === 'https:' ? 'wss:' : 'ws:') + '//' + location.host + endpoint;"),
            std::string::npos);
  // No headers: the fetcher gets none and the editor starts from what the browser kept.
  EXPECT_NE(page.find("GraphiQL.createFetcher({ url: url, subscriptionUrl: subscriptionUrl });"),
            std::string::npos);
  EXPECT_NE(page.find("{ fetcher: fetcher, isHeadersEditorEnabled: true, shouldPersistHeaders: true }"),
            std::string::npos);
  // An empty uiHeaders map must leave out the assignment altogether, because an assigned value
  // would take the place of the headers the browser kept.
  EXPECT_EQ(page.find("props.headers"), std::string::npos);
  EXPECT_NE(page.find("ReactDOM.createRoot(document.getElementById('graphiql'))"), std::string::npos);
  EXPECT_NE(page.find(".render(React.createElement(GraphiQL, props));"), std::string::npos);
}

// The two maps are written differently: fetcherHeaders becomes an object literal inside the
// createFetcher call, uiHeaders a single string for the editor.
TEST(PlaygroundPage, WritesHeaderMapsAsEscapedLiterals) {
  transport::PlaygroundPage vars = transport::playgroundPage("t", "/query");
  vars.fetcherHeaders = {{"Authorization", "Bearer </script>"}, {"X-B", "2"}};
  // The quote in this value is escaped twice: JSON turns a"b into a\"b, then the string literal
  // turns that into a\\\"b.
  vars.uiHeaders = {{"X-A", "a\"b"}};
  const std::string page = transport::renderPlayground(vars);
  EXPECT_NE(page.find("subscriptionUrl: subscriptionUrl, headers: { \"Authorization\": \"Bearer "
                      "\\u003C/script\\u003E\", \"X-B\": \"2\" } });"),
            std::string::npos)
      << page;
  // The editor text is the JSON of the map, itself written as a string literal.
  EXPECT_NE(page.find("props.headers = \"{\\n  \\\"X-A\\\": \\\"a\\\\\\\"b\\\"\\n}\";"), std::string::npos)
      << page;
}

// One endpoint with the results expected for it, both from the free functions and in the page
// variables.
struct EndpointCase {
  std::string endpoint;
  bool absolute;
  // Empty when the endpoint can't be parsed as a URL reference.
  std::string subscription;
};

// Only the scheme is replaced; host, port, path, query and fragment are kept. A relative endpoint
// has no host to keep, so "/query" gives "ws:/query".
TEST(PlaygroundEndpoints, SchemeAndSubscriptionEndpoint) {
  const std::vector<EndpointCase> cases = {
      {"/query", false, "ws:/query"},
      {"query", false, "ws:query"},
      {"", false, "ws:"},
      {"https://api.example/q", true, "wss://api.example/q"},
      {"HTTPS://api.example/q", true, "wss://api.example/q"},
      {"https://api.example:8443/q?a=1#top", true, "wss://api.example:8443/q?a=1#top"},
      {"http://x/q", true, "ws://x/q"},
      {"ws://x/q", true, "ws://x/q"},
      {"wss://x/q", true, "ws://x/q"},  // only "https" becomes "wss"
      {"ftp://files/q", true, "ws://files/q"},
      // Not URL references: no subscription endpoint.
      {"http://[::1/q", false, ""},
      {"/a b", false, ""},
      {"/q%zz", false, ""},
      {"http://x/\"</script>", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transport::endpointIsAbsolute(c.endpoint), c.absolute) << c.endpoint;
    EXPECT_EQ(transport::subscriptionEndpoint(c.endpoint), c.subscription) << c.endpoint;
    // The page variables must agree with the free functions, as the renderer works from these
    // fields.
    const transport::PlaygroundPage vars = transport::playgroundPage("t", c.endpoint);
    EXPECT_EQ(vars.endpointIsAbsolute, c.absolute) << c.endpoint;
    EXPECT_EQ(vars.subscriptionEndpoint, c.subscription) << c.endpoint;
  }
}

// Follows an absolute endpoint into the script, where the subscription URL comes from the server's
// computation and not from the page's location.
TEST(PlaygroundEndpoints, AbsoluteEndpointReachesThePage) {
  const std::string page = transport::renderPlayground(transport::playgroundPage("t", "https://api.example/q"));
  EXPECT_NE(page.find("const endpointIsAbsolute = true;"), std::string::npos);
  EXPECT_NE(page.find("const endpoint = \"https://api.example/q\";"), std::string::npos);
  EXPECT_NE(page.find("const subscriptionEndpoint = \"wss://api.example/q\";"), std::string::npos);
}

// Input and exact output, shared by both escaping tables. Inputs are raw bytes and may contain NUL
// or malformed UTF-8.
struct EscapeCase {
  std::string input;
  std::string expected;
};

// Every ampersand is escaped, even one that already begins an entity, so "&amp;" becomes
// "&amp;amp;" and the browser shows the text as it was given.
TEST(PlaygroundEscaping, HtmlText) {
  // Malformed UTF-8 gives one U+FFFD per bad byte: the three bytes of the surrogate become three.
  // NUL is replaced too, and its input needs an explicit length because a plain literal would end
  // there. The expected "b" stands apart since it is a hex digit and would extend the escape
  // before it.
  const std::vector<EscapeCase> cases = {
      {"GraphQL playground", "GraphQL playground"},
      {"</title><script>alert(1)</script>", "&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a & b \"c\" 'd'", "a &amp; b &#34;c&#34; &#39;d&#39;"},
      {"&amp;", "&amp;amp;"},
      {"<!-- x -->", "&lt;!-- x --&gt;"},
      {"caf\xC3\xA9 \xE2\x80\xA8", "caf\xC3\xA9 \xE2\x80\xA8"},  // valid UTF-8 passes
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // cut short
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeHtml(c.input), c.expected) << c.input;
}

TEST(PlaygroundEscaping, ScriptStringLiteral) {
  const std::vector<EscapeCase> cases = {
      {"/query", "\"/query\""},
      {"", "\"\""},
      {"</script><script>alert(1)</script>",
       "\"\\u003C/script\\u003E\\u003Cscript\\u003Ealert(1)\\u003C/script\\u003E\""},
      {"</SCRIPT >", "\"\\u003C/SCRIPT \\u003E\""},
      {"<!--", "\"\\u003C!--\""},
      {"a\"b", "\"a\\\"b\""},
      {"a'b", "\"a\\u0027b\""},
      {"a\\", "\"a\\\\\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"&", "\"\\u0026\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\0\x01\x1F\x7F", 4), "\"\\u0000\\u0001\\u001F\\u007F\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"\xFF\"", "\"\xEF\xBF\xBD\\\"\""},
      {"\xE2\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a cut-off U+2028 is no line break
  };
  for (const auto& c : cases) EXPECT_EQ(scriptStringLiteral(c.input), c.expected) << c.input;
}

TEST(PlaygroundEscaping, HostileVariablesStayInsideTheirContexts) {
  // Tries to end the title element, start a script and open a comment.
  const std::string title = "</title><script>alert('t')</script><!--";
  // Tries to end the string literal and the script element. The final backslash, left as it is,
  // would swallow the closing quote.
  const std::string endpoint = "\"</script><script>alert(1)</script><!--\xE2\x80\xA8'\\";
  web::Handler handler = transport::playgroundHandler(title, endpoint);
  const std::string page = serve(handler, "GET", "/").body;
  // An ordinary page as the baseline, so the counts below need no fixed numbers.
  const std::string plain = transport::renderPlayground(transport::playgroundPage("t", "/query"));

  // The same elements as the ordinary page: three CDN scripts and the inline one, one
  // title, no comment opened anywhere.
  EXPECT_EQ(count(page, "</script>"), count(plain, "</script>"));
  // The pattern leaves out the closing bracket so that it also counts script tags with attributes.
  EXPECT_EQ(count(page, "<script"), count(plain, "<script"));
  EXPECT_EQ(count(page, "</title>"), 1u);
  // Inside a script element, "<!--" followed by "<script" can make an HTML parser pass over the
  // next closing tag, so it may not appear there either.
  EXPECT_EQ(count(page, "<!--"), 0u);
  EXPECT_EQ(page.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_NE(page.find("<title>" + escapeHtml(title) + "</title>"), std::string::npos);
  EXPECT_NE(page.find("const endpoint = " + scriptStringLiteral(endpoint) + ";"), std::string::npos);
  EXPECT_NE(page.find("const endpointIsAbsolute = false;"), std::string::npos);
  // This endpoint doesn't parse as a URL reference, which leaves the flag false and the
  // subscription endpoint empty.
  EXPECT_NE(page.find("const subscriptionEndpoint = \"\";"), std::string::npos);
}

}  // namespace
