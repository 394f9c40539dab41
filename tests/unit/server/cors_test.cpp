/*
 * Wraps a small next handler in the CORS middleware, runs requests through it and compares the
 * recorded answer with a table. Each row builds its own handler, request and recorder, so nothing
 * carries over between rows. A counter in the next handler shows whether the middleware answered
 * by itself, as for a preflight, or passed the request on.
 */
#include "server/cors.h"

#include <gtest/gtest.h>

#include "support/response_recorder.h"
#include "support/run_awaitable.h"

namespace {

using testing_support::ResponseRecorder;
using testing_support::runAwaitable;

// With reachesNext false the middleware gives the whole answer, an empty 204; otherwise the 200
// comes from the next handler's write. The expected list is compared in order, so a reordered or
// extra header fails too.
struct CorsCase {
  std::string name;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  bool reachesNext;
  int status;  // as the client sees it
  std::vector<std::pair<std::string, std::string>> expected;  // every CORS header, exactly
};

// Sent on accepted and refused preflights alike, because the answer depends on all three request
// headers and a cache must not reuse it for others.
const char* kPreflightVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

TEST(Cors, AnswersPreflightsAndDecoratesActualRequests) {
  // A request is a preflight only if its method is exactly "OPTIONS" and it names a requested
  // method. A refusal still answers 204 and shows only in the missing Allow headers, as for PUT or
  // "post". Requested header names are trimmed and put in canonical case: "x-apollo-TRACING "
  // becomes "X-Apollo-Tracing".
  const std::vector<CorsCase> cases = {
      {"preflight POST", "OPTIONS",
       {{"Origin", "http://a.example"}, {"Access-Control-Request-Method", "POST"}},
       false, 204,
       {{"Vary", kPreflightVary},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "POST"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"preflight with headers in canonical form", "OPTIONS",
       {{"Origin", "http://a.example"},
        {"Access-Control-Request-Method", "GET"},
        {"Access-Control-Request-Headers", "content-type,  x-apollo-TRACING ,authorization"}},
       false, 204,
       {{"Vary", kPreflightVary},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET"},
        {"Access-Control-Allow-Headers", "Content-Type, X-Apollo-Tracing, Authorization"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"preflight OPTIONS is always accepted", "OPTIONS",
       {{"Origin", "x"}, {"Access-Control-Request-Method", "OPTIONS"}},
       false, 204,
       {{"Vary", kPreflightVary},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "OPTIONS"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"preflight PUT gets only Vary", "OPTIONS",
       {{"Origin", "http://a.example"}, {"Access-Control-Request-Method", "PUT"}},
       false, 204, {{"Vary", kPreflightVary}}},
      {"preflight lower-case post is not allowed", "OPTIONS",
       {{"Origin", "http://a.example"}, {"Access-Control-Request-Method", "post"}},
       false, 204, {{"Vary", kPreflightVary}}},
      {"preflight without Origin", "OPTIONS", {{"Access-Control-Request-Method", "POST"}},
       false, 204, {{"Vary", kPreflightVary}}},
      {"OPTIONS without a requested method is an actual request", "OPTIONS",
       {{"Origin", "http://a.example"}},
       true, 200,
       {{"Vary", "Origin"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"actual POST with Origin", "POST", {{"Origin", "http://a.example"}},
       true, 200,
       {{"Vary", "Origin"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"actual PUT with Origin loses the CORS headers", "PUT", {{"Origin", "http://a.example"}},
       true, 200, {{"Vary", "Origin"}}},
      {"actual GET without Origin", "GET", {}, true, 200, {{"Vary", "Origin"}}},
      {"lower-case options method is an actual request", "options",
       {{"Origin", "o"}, {"Access-Control-Request-Method", "POST"}},
       true, 200, {{"Vary", "Origin"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    // The coroutine reaches the counter through the lambda's captures, so handler and counter must
    // outlive it; both last until the end of the iteration.
    web::Handler next = [&calls](web::ResponseWriter& w,
                                 web::Request&) -> boost::asio::awaitable<void> {
      ++calls;
      co_await w.write("next");
    };
    web::Handler h = server::corsMiddleware()(next);
    web::Request r;
    r.method = c.method;
    // The path plays no part in the expected results, but a request that failed to parse would
    // make the later checks meaningless, so the test stops here.
    ASSERT_TRUE(web::parseTarget("/nowhere", r));
    for (const auto& [k, v] : c.headers) r.headers.add(k, v);
    ResponseRecorder w;
    runAwaitable(h(w, r));
    EXPECT_EQ(calls, c.reachesNext ? 1 : 0);
    EXPECT_EQ(w.code(), c.status);
    // Had the next handler run, the body would be "next".
    if (!c.reachesNext) EXPECT_EQ(w.body(), "");
    std::vector<std::pair<std::string, std::string>> got;
    // Copies the fields in stored order, duplicates included, to compare the whole list at once.
    for (const auto& f : w.headers().fields()) got.emplace_back(f.name, f.value);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Cors, AppendsToAnExistingVary) {
  web::Handler next = [](web::ResponseWriter&, web::Request&) -> boost::asio::awaitable<void> {
    co_return;
  };
  web::Handler h = server::corsMiddleware()(next);
  web::Request r;
  r.method = "GET";
  ResponseRecorder w;
  // Set before the middleware runs, as an outer handler would do. Replacing the field instead of
  // adding to it would lose Accept-Encoding, and caches could then mix up encodings.
  w.header().add("Vary", "Accept-Encoding");
  runAwaitable(h(w, r));
  EXPECT_EQ(w.headers().values("Vary"), (std::vector<std::string_view>{"Accept-Encoding", "Origin"}));
}

}  // namespace
