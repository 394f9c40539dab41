/*
 * Drives the GraphQL endpoint in process: a Call describes a request, send runs it through the
 * server and returns status, body and headers as an Answer, and the tests compare these with
 * expected text. FakeSchema plays the execution layer; its counters and its record of the last
 * operation show whether anything ran, on which thread and with which context. Calls within one
 * fixture test share a server with its caches and counters, so their order matters. Tests that
 * need other options build their own server.
 */
#include "transport/graphql_server.h"

#include <gtest/gtest.h>

#include <tuple>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_schema.h"
#include "graph/runtime/prepare.h"
#include "pkg/concurrency/worker_pool.h"
#include "pkg/context/stop.h"
#include "pkg/log/log.h"
#include "support/response_recorder.h"
#include "support/run_awaitable.h"

namespace {

using endpoint_test::FakeSchema;
using testing_support::ResponseRecorder;
using testing_support::runAwaitable;
namespace rt = graph::runtime;

// A body that arrives in pieces of at most `piece` bytes, counting what was handed out; with
// `endless` it never ends; with `failAfter` >= 0 it fails once that many bytes went out.
class PieceReader : public web::BodyReader {
 public:
  PieceReader(std::string body, std::size_t piece, bool endless = false, long failAfter = -1)
      : body_(std::move(body)), piece_(piece), endless_(endless), failAfter_(failAfter) {}

  // The failure check comes first, then the piece size, then what is left of the body. With pieces
  // of 4 and failAfter 8, two reads can hand out 4 bytes each and the third returns an error. A
  // finished body returns 0 bytes without an error, which marks its end.
  boost::asio::awaitable<errors::Result<std::size_t>> readSome(char* buffer, std::size_t size) override {
    ++calls;
    largestAsk = std::max(largestAsk, size);
    // The sign is tested before the cast: -1, which stands for no failure, would otherwise turn
    // into a huge unsigned number.
    if (failAfter_ >= 0 && delivered >= static_cast<std::size_t>(failAfter_)) {
      co_return errors::Result<std::size_t>{0, errors::New("unexpected EOF")};
    }
    std::size_t n = std::min(size, piece_);
    // An endless reader skips this limit, because its offset runs past the stored body and the
    // unsigned subtraction would wrap.
    if (!endless_) n = std::min(n, body_.size() - offset_);
    for (std::size_t i = 0; i < n; ++i) buffer[i] = endless_ ? ' ' : body_[offset_ + i];
    offset_ += n;
    delivered += n;
    co_return errors::Result<std::size_t>{n, {}};
  }

  std::size_t delivered = 0;
  std::size_t largestAsk = 0;  // the most room a read offered
  int calls = 0;

 private:
  std::string body_;
  std::size_t piece_;
  bool endless_;
  long failAfter_;
  std::size_t offset_ = 0;
};

struct Answer {
  int status = 0;
  std::string body;
  web::Headers headers;
  // Keeps a missing header apart from an empty one, which get alone would not let a test tell.
  std::optional<std::string> contentType() const {
    if (!headers.has("Content-Type")) return std::nullopt;
    return std::string(headers.get("Content-Type"));
  }
};

struct Call {
  std::string method = "POST";
  std::string target = "/query";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  web::BodyReader* reader = nullptr;  // instead of `body`; owned by the test
  std::int64_t contentLength = -2;          // -2: the length of `body`
  // When null, the request keeps the context it was made with.
  const context::Context* ctx = nullptr;
};

// Takes the call by value, so its body and headers stay alive until the server has finished with
// the request. Without a reader of its own, the call's text is served through a plain string
// reader.
Answer send(transport::GraphqlServer& server, Call call) {
  web::Request r;
  r.method = call.method;
  r.target = call.target;
  EXPECT_TRUE(web::parseTarget(call.target, r)) << call.target;
  for (const auto& [k, v] : call.headers) r.headers.add(k, v);
  web::StringBodyReader plain(call.body);
  r.body = call.reader != nullptr ? call.reader : &plain;
  // Only -2 is replaced by the real length. Other values go through unchanged, so a test can
  // announce a false length or pass -1 for a length that is not declared.
  r.contentLength = call.contentLength == -2 ? static_cast<std::int64_t>(call.body.size()) : call.contentLength;
  if (call.ctx != nullptr) r.ctx = call.ctx;
  ResponseRecorder w;
  runAwaitable(server.serve(w, r));
  // Checked on every call: during serving the request may point at a context that carries more
  // values, such as the start time, and it must not be left pointing there afterwards.
  EXPECT_EQ(r.ctx, call.ctx != nullptr ? call.ctx : &context::background()) << "the request's context is restored";
  return Answer{w.code(), w.body(), w.headers()};
}

Call postJson(std::string body, std::string contentType = "application/json") {
  Call c;
  c.headers = {{"Content-Type", std::move(contentType)}};
  c.body = std::move(body);
  return c;
}

Call get(std::string query) {
  Call c;
  c.method = "GET";
  c.target = "/query?" + std::move(query);
  return c;
}

// Expected bodies are built with the server's own errorBody, so the tables spell out the message
// and leave its JSON wrapping to that function.
std::string err(std::string_view message) { return transport::errorBody(message); }

class EndpointTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, so pool_ exists when options() takes its
  // address and server_ comes last. At destruction the server goes first, before the pool and the
  // schema it uses.
  EndpointTest() : pool_(2), server_(schema_, options()) {}

  transport::GraphqlServerOptions options() {
    transport::GraphqlServerOptions o;
    o.pool = &pool_;
    return o;
  }

  FakeSchema schema_;
  concurrency::WorkerPool pool_;
  transport::GraphqlServer server_;
};

// Captures log entries for the lifetime of the object.
class LogCapture {
 public:
  // The writer is installed while previous_ is being initialised. previous_ is declared last, so
  // mu_ and text_ are already built if an entry arrives at once; moving it up would break that.
  LogCapture()
      : previous_(logging::setWriter([this](std::string_view entry) {
          std::lock_guard lock(mu_);
          text_.append(entry);
        })) {}
  // The earlier writer is put back before the members go, since the installed one points at this
  // object.
  ~LogCapture() { logging::setWriter(previous_); }
  std::string text() const {
    // Entries can come from a pool thread while the test reads, hence the lock on both sides.
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
  logging::Writer previous_;
};

const std::string kHello = R"({"data":{"hello":"hello world"}})";

TEST(MediaType, TypeAndSubtypeLowerCasedParametersChecked) {
  // Parameters are checked but not returned. A closing semicolon with nothing after it is fine,
  // while a name without a value, an unclosed quote and a repeated name are refused; names are
  // compared without regard to case, so a=1; A=2 counts as a repeat.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"application/json", "application/json"},
      {"Application/JSON", "application/json"},
      {"application/json; charset=utf-8", "application/json"},
      {"application/json ;charset=\"utf-8\"; q=1", "application/json"},
      {"application/json;", "application/json"},
      {"multipart/form-data; boundary=----x", "multipart/form-data"},
      {"application/jsonx", "application/jsonx"},
      {"", std::nullopt},
      {"application", std::nullopt},
      {"application/", std::nullopt},
      {"/json", std::nullopt},
      {"application/json charset=utf-8", std::nullopt},
      {"application/json; charset", std::nullopt},
      {"application/json; charset=", std::nullopt},
      {"application/json; charset=\"utf-8", std::nullopt},
      {"application/json; a=1; A=2", std::nullopt},
      {"application/json, text/plain", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(transport::mediaTypeOf(in), out) << in;
}

TEST(QueryString, PairsDecodedInOrder) {
  auto r = transport::parseQueryString("query=%7Bhello%7D&x=a+b&&empty=&flag&x=second&%41=%42");
  ASSERT_FALSE(r.err) << r.err.message();
  // Empty pairs between two ampersands vanish, a name without "=" gets an empty value, and a plus
  // becomes a blank. Names are decoded like values (%41 is A), and repeated names are kept in
  // order.
  const transport::QueryValues expected = {
      {"query", "{hello}"}, {"x", "a b"}, {"empty", ""}, {"flag", ""}, {"x", "second"}, {"A", "B"}};
  EXPECT_EQ(r.value, expected);
  // Characters a strict URL grammar would refuse are taken as they come.
  auto raw = transport::parseQueryString("query={hello(name:\"x y\")}");
  ASSERT_FALSE(raw.err);
  EXPECT_EQ(raw.value.at(0).second, "{hello(name:\"x y\")}");

  // The message quotes the percent sign and at most two characters after it. A semicolon is
  // reported ahead of a bad escape: "a=%zz;" names the semicolon.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"a=%zz", R"(invalid URL escape "%zz")"},
      {"a=%4", R"(invalid URL escape "%4")"},
      {"a=1&b=%", R"(invalid URL escape "%")"},
      {"%g1=x", R"(invalid URL escape "%g1")"},
      {"a=1;b=2", "invalid semicolon separator in query"},
      {"a=%zz;", "invalid semicolon separator in query"},
  };
  for (const auto& [in, message] : bad) {
    auto e = transport::parseQueryString(in);
    EXPECT_EQ(e.err.message(), message) << in;
  }
}

TEST(ValidUtf8, ReplacesWhatIsNotUtf8) {
  EXPECT_EQ(transport::validUtf8("plain é €"), "plain é €");
  // The literals are split because a hex escape takes as many hex digits as follow, and "b" is
  // one: written together, \xffb would be a single escape.
  EXPECT_EQ(transport::validUtf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(transport::validUtf8("\xC3"), "\xEF\xBF\xBD");                 // cut short
  // Each byte of the refused sequence gets its own replacement character, so three bytes give
  // three.
  EXPECT_EQ(transport::validUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
}

struct TransportCase {
  std::string name;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int status;
  std::string answer;
  std::optional<std::string> contentType;
};

TEST_F(EndpointTest, ChoosesTheTransport) {
  const std::string notSupported = err("transport not supported");
  const std::string hello = R"({"query":"{hello}"})";
  // An Upgrade header is looked at before the method and the content type: a POST with valid JSON
  // and Upgrade h2c is still refused when no WebSocket transport is set. The media type must match
  // as a whole, so application/jsonx is refused, while capitals and well-formed parameters do no
  // harm. Refusals carry no content type.
  const std::vector<TransportCase> cases = {
      {"PUT", "PUT", {{"Content-Type", "application/json"}}, hello, 400, notSupported, std::nullopt},
      {"DELETE", "DELETE", {}, "", 400, notSupported, std::nullopt},
      {"PATCH", "PATCH", {{"Content-Type", "application/json"}}, hello, 400, notSupported, std::nullopt},
      {"TRACE", "TRACE", {}, "", 400, notSupported, std::nullopt},
      {"CONNECT", "CONNECT", {}, "", 400, notSupported, std::nullopt},
      {"POST plain text", "POST", {{"Content-Type", "text/plain"}}, hello, 400, notSupported, std::nullopt},
      {"POST without a type", "POST", {}, hello, 400, notSupported, std::nullopt},
      {"POST similar type", "POST", {{"Content-Type", "application/jsonx"}}, hello, 400, notSupported, std::nullopt},
      {"POST graphql type", "POST", {{"Content-Type", "application/graphql"}}, hello, 400, notSupported,
       std::nullopt},
      {"POST malformed parameter", "POST", {{"Content-Type", "application/json; charset"}}, hello, 400,
       notSupported, std::nullopt},
      {"POST json", "POST", {{"Content-Type", "application/json"}}, hello, 200, kHello, "application/json"},
      {"POST json with charset", "POST", {{"Content-Type", "application/json; charset=utf-8"}}, hello, 200, kHello,
       "application/json"},
      {"POST json in capitals", "POST", {{"Content-Type", "Application/JSON ; charset=\"UTF-8\""}}, hello, 200,
       kHello, "application/json"},
      {"HEAD", "HEAD", {}, "", 405, "", std::nullopt},
      {"OPTIONS", "OPTIONS", {}, "", 200, "", std::nullopt},
      {"GET with Upgrade and no WebSocket transport", "GET", {{"Upgrade", "websocket"}}, "", 400, notSupported,
       std::nullopt},
      {"POST json with Upgrade", "POST", {{"Upgrade", "h2c"}, {"Content-Type", "application/json"}}, hello, 400,
       notSupported, std::nullopt},
  };
  for (const TransportCase& c : cases) {
    Call call;
    call.method = c.method;
    // Only GET carries its query in the target; the other methods rely on the body of the case.
    call.target = c.method == "GET" ? "/query?query=%7Bhello%7D" : "/query";
    call.headers = c.headers;
    call.body = c.body;
    Answer a = send(server_, std::move(call));
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.answer) << c.name;
    EXPECT_EQ(a.contentType(), c.contentType) << c.name;
    // Allow belongs to the OPTIONS answer alone; even the 405 for HEAD goes without it.
    EXPECT_EQ(a.headers.has("Allow"), c.method == "OPTIONS") << c.name;
  }
  Call options;
  options.method = "OPTIONS";
  EXPECT_EQ(send(server_, std::move(options)).headers.get("Allow"), "OPTIONS, GET, POST");
  // An empty Upgrade header is no upgrade.
  Call emptyUpgrade = get("query=%7Bhello%7D");
  emptyUpgrade.headers = {{"Upgrade", ""}};
  EXPECT_EQ(send(server_, std::move(emptyUpgrade)).body, kHello);
}

TEST_F(EndpointTest, UpgradeGoesToTheWebSocketTransportWhateverTheMethod) {
  std::vector<std::string> methods;
  bool startTime = true;
  server_.setWebSocketTransport([&](web::ResponseWriter& w, web::Request& r) -> boost::asio::awaitable<void> {
    methods.push_back(r.method);
    // The results are joined with "and", so one call without a start time makes the final check
    // fail. The start time must already be in the context when this transport takes over.
    startTime = startTime && transport::operationStart(*r.ctx).has_value();
    w.writeHeader(426);
    co_return;
  });
  for (const std::string m : {"GET", "POST", "PUT", "OPTIONS", "HEAD"}) {
    Call c;
    c.method = m;
    c.headers = {{"Upgrade", "websocket"}, {"Content-Type", "application/json"}};
    EXPECT_EQ(send(server_, std::move(c)).status, 426) << m;
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"GET", "POST", "PUT", "OPTIONS", "HEAD"}));
  EXPECT_TRUE(startTime);
  // Upgraded requests never reach the schema, although each of them carries a JSON content type.
  EXPECT_EQ(schema_.execCalls.load(), 0);
}

struct ExchangeCase {
  std::string name;
  std::string input;  // the query string of a GET, or the body of a POST
  int status;
  std::string answer;
};

TEST_F(EndpointTest, GetAnswers) {
  // The status tells how far a request came: 400 when variables or extensions cannot be decoded,
  // 406 for a mutation by GET, 422 when the document does not parse or validate. An unknown
  // persisted query is answered 200 with an error code. Columns count from 1 in the decoded text,
  // so "nope" in "{nope}" is at column 2.
  const std::vector<ExchangeCase> cases = {
      {"a query", "query=%7Bhello%7D", 200, kHello},
      {"variables", "query=query(%24n:String)%7Bhello(name:%24n)%7D&variables=%7B%22n%22:%22a+b%22%7D", 200,
       R"({"data":{"hello":"hello a b"}})"},
      {"the first of repeated parameters", "query=%7Bhello%7D&query=%7Bnope%7D", 200, kHello},
      {"null variables", "query=%7Bhello%7D&variables=null&extensions=%7B%7D", 200, kHello},
      {"an operation by name", "query=query+A%7Bhello%7D+query+B%7Ba:hello%7D&operationName=B", 200,
       R"({"data":{"a":"hello world"}})"},
      {"variables not JSON", "query=%7Bhello%7D&variables=%7B", 400, err("variables could not be decoded")},
      {"variables not an object", "query=%7Bhello%7D&variables=%5B1%5D", 400, err("variables could not be decoded")},
      {"extensions not JSON", "query=%7Bhello%7D&extensions=x", 400, err("extensions could not be decoded")},
      {"extensions not an object", "query=%7Bhello%7D&extensions=%22x%22", 400,
       err("extensions could not be decoded")},
      {"a mutation", "query=mutation%7Bbump%7D", 406, err("GET requests only allow query operations")},
      {"a validation error", "query=%7Bnope%7D", 422,
       R"({"errors":[{"message":"Cannot query field \"nope\" on type \"Query\".","locations":[{"line":1,"column":2}],)"
       R"("extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})"},
      {"a syntax error", "query=%7B", 422,
       R"({"errors":[{"message":"Syntax Error: Expected Name, found <EOF>.","locations":[{"line":1,"column":2}],)"
       R"("extensions":{"code":"GRAPHQL_PARSE_FAILED"}}],"data":null})"},
      {"no query", "", 422,
       R"({"errors":[{"message":"no operation provided","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})"},
      {"an unknown persisted query",
       "extensions=%7B%22persistedQuery%22:%7B%22version%22:1,%22sha256Hash%22:%22ab%22%7D%7D", 200,
       R"({"errors":[{"message":"PersistedQueryNotFound","extensions":{"code":"PERSISTED_QUERY_NOT_FOUND"}}],"data":null})"},
  };
  for (const ExchangeCase& c : cases) {
    Answer a = send(server_, get(c.input));
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.answer) << c.name;
    EXPECT_EQ(a.contentType(), "application/json") << c.name;
  }
  // A query string that does not parse is answered before any content type is set.
  for (const auto& [q, message] : std::vector<std::pair<std::string, std::string>>{
           {"query=%7Bhello%7D&x=%zz", R"(invalid URL escape "%zz")"},
           {"query=%7Bhello%7D;x=1", "invalid semicolon separator in query"}}) {
    // The missing content type tells this 400 apart from those in the table, where the query
    // string was read and one of its values was bad.
    Answer a = send(server_, get(q));
    EXPECT_EQ(a.status, 400) << q;
    EXPECT_EQ(a.body, err(message)) << q;
    EXPECT_EQ(a.contentType(), std::nullopt) << q;
  }
}

TEST_F(EndpointTest, PostAnswers) {
  // Errors during execution and persisted-query faults keep status 200; an undecodable body gives
  // 400 and repeats the body after the reason. The double blank in "operation  not found" is where
  // the name would stand, here empty. In "query($n" the dollar sign is the seventh character,
  // hence column 7.
  const std::vector<ExchangeCase> cases = {
      {"a query", R"({"query":"{hello}"})", 200, kHello},
      {"a mutation", R"({"query":"mutation{bump}"})", 200, R"({"data":{"bump":1}})"},
      {"variables, other keys ignored", R"({"query":"query($n:String){hello(name:$n)}","variables":{"n":"x"},"x":1})",
       200, R"({"data":{"hello":"hello x"}})"},
      {"errors of execution come first and keep the status", R"({"query":"{fails hello}"})", 200,
       R"({"errors":[{"message":"it failed","path":["fails"]}],"data":{"fails":null,"hello":"hello world"}})"},
      {"not JSON", "xyz", 400,
       err("json request body could not be decoded: invalid character 'x' looking for beginning of value body:xyz")},
      {"empty body", "", 400, err("json request body could not be decoded: unexpected end of JSON input body:")},
      {"trailing data", R"({"query":"{hello}"} x)", 400,
       err(R"(json request body could not be decoded: invalid character 'x' after top-level value body:{"query":"{hello}"} x)")},
      {"a number as query", R"({"query":5})", 400,
       err(R"(json request body could not be decoded: cannot decode number into string field "query" body:{"query":5})")},
      {"an array as variables", R"({"query":"{hello}","variables":[]})", 400,
       err(R"(json request body could not be decoded: cannot decode array into object field "variables" body:{"query":"{hello}","variables":[]})")},
      {"an array as the body", "[]", 400,
       err("json request body could not be decoded: cannot decode array into request parameters object body:[]")},
      {"invalid UTF-8 is not echoed", "{\"query\":\"\xff\"}", 400,
       err("json request body could not be decoded: invalid UTF-8 byte 0xff in string literal body:{\"query\":\"\xEF\xBF\xBD\"}")},
      {"an empty query", R"({"query":""})", 422,
       R"({"errors":[{"message":"no operation provided","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})"},
      {"two operations without a name", R"({"query":"query A{hello} query B{hello}"})", 422,
       R"({"errors":[{"message":"operation  not found","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})"},
      {"a missing variable", R"({"query":"query($n:String!){hello(name:$n)}"})", 422,
       R"({"errors":[{"message":"Variable \"$n\" of required type \"String!\" was not provided.",)"
       R"("locations":[{"line":1,"column":7}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})"},
      {"an APQ version 2", R"({"query":"{hello}","extensions":{"persistedQuery":{"version":2,"sha256Hash":"x"}}})", 200,
       err("unsupported APQ version")},
      {"an APQ extension of the wrong shape", R"({"query":"{hello}","extensions":{"persistedQuery":true}})", 200,
       err("invalid APQ extension data")},
      {"exec records an error", R"({"query":"{execFails}"})", 200,
       R"({"errors":[{"message":"exec refused","path":["execFails"]}],"data":null})"},
  };
  for (const ExchangeCase& c : cases) {
    Answer a = send(server_, postJson(c.input));
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.answer) << c.name;
    EXPECT_EQ(a.contentType(), "application/json") << c.name;
  }
}

TEST_F(EndpointTest, PersistedQueriesInFourSteps) {
  const std::string query = "{hello}";
  const std::string hash = rt::sha256Hex(query);
  // Builds the request with or without the query text, so that the same hash can be sent alone and
  // together with its text.
  auto body = [&](bool withQuery, const std::string& h) {
    return std::string(R"({)") + (withQuery ? R"("query":")" + query + R"(",)" : "") +
           R"("extensions":{"persistedQuery":{"version":1,"sha256Hash":")" + h + R"("}}})";
  };
  // Step one: a hash that was never stored is not found, and the code in the answer tells the
  // client to send the text as well.
  Answer notFound = send(server_, postJson(body(false, hash)));
  EXPECT_EQ(notFound.status, 200);
  EXPECT_EQ(notFound.body,
            R"({"errors":[{"message":"PersistedQueryNotFound","extensions":{"code":"PERSISTED_QUERY_NOT_FOUND"}}],"data":null})");
  // Step two: text and matching hash together run the query and store it for later requests.
  Answer stored = send(server_, postJson(body(true, hash)));
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.body, kHello);
  // Step three: the hash alone is enough now, and by GET too, as both methods share one store.
  Answer byHash = send(server_, get("extensions=%7B%22persistedQuery%22:%7B%22version%22:1,%22sha256Hash%22:%22" +
                                    hash + "%22%7D%7D"));
  EXPECT_EQ(byHash.status, 200);
  EXPECT_EQ(byHash.body, kHello);
  // Step four: the text is {hello} but the hash belongs to {other}. The pair is refused and
  // nothing is run.
  Answer mismatch = send(server_, postJson(body(true, rt::sha256Hex("{other}"))));
  EXPECT_EQ(mismatch.status, 200);
  EXPECT_EQ(mismatch.body, err("provided APQ hash does not match query"));
  EXPECT_EQ(server_.preparer().counters().parses, 1u) << "the stored text was parsed once";
}

TEST_F(EndpointTest, TheSameTextIsParsedAndValidatedOnce) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send(server_, postJson(R"({"query":"{ hello }"})")).body, kHello);
  // The plus signs decode to blanks, so this is the same text as in the POST requests, character
  // for character, and finds the same cache entry.
  EXPECT_EQ(send(server_, get("query=%7B+hello+%7D")).body, kHello);
  rt::PrepareCounters c = server_.preparer().counters();
  EXPECT_EQ(c.parses, 1u);
  EXPECT_EQ(c.validations, 1u);
  // Of the four requests the first parses and validates, and the other three are hits. Execution
  // is not cached here, so the schema is still called four times.
  EXPECT_EQ(c.queryCacheHits, 3u);
  EXPECT_EQ(schema_.execCalls.load(), 4);
  EXPECT_EQ(schema_.handlerCalls.load(), 4);
}

TEST_F(EndpointTest, AFixedAnswerIsKeptPerDocumentAndOperation) {
  schema_.fixedHello = true;
  const std::string twoOps = R"({"query":"query A { hello } query B { hello(name: \"b\") }","operationName":"%s"})";
  // Takes the text by value and returns a changed copy, so the templates can be used again. The
  // text has to contain %s, or replace would throw for a position outside the string.
  auto with = [](std::string text, std::string_view value) { return text.replace(text.find("%s"), 2, value); };
  auto named = [&](const char* name) { return with(twoOps, name); };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send(server_, postJson(R"({"query":"{ hello }"})")).body, kHello);
  EXPECT_EQ(send(server_, get("query=%7B+hello+%7D")).body, kHello);
  EXPECT_EQ(schema_.execCalls.load(), 1) << "the same text gets the kept answer, by POST and GET alike";

  // A and B stand in the same document but give different answers, so the kept answer must depend
  // on the operation name as well. Each runs once here: 1 + 2 = 3 calls, and the repeats add none.
  EXPECT_EQ(send(server_, postJson(named("A"))).body, kHello);
  EXPECT_EQ(send(server_, postJson(named("B"))).body, R"({"data":{"hello":"hello b"}})");
  EXPECT_EQ(send(server_, postJson(named("A"))).body, kHello);
  EXPECT_EQ(send(server_, postJson(named("B"))).body, R"({"data":{"hello":"hello b"}})");
  EXPECT_EQ(schema_.execCalls.load(), 3) << "each operation of a document has its own answer";

  // Operations with variables run every time.
  const std::string withVariable = R"({"query":"query($n: String) { hello(name: $n) }","variables":{"n":"%s"}})";
  EXPECT_EQ(send(server_, postJson(with(withVariable, "x"))).body, R"({"data":{"hello":"hello x"}})");
  EXPECT_EQ(send(server_, postJson(with(withVariable, "y"))).body, R"({"data":{"hello":"hello y"}})");
  // Two more calls, 3 + 2 = 5: were an answer kept for the text alone, y would have been greeted
  // as x.
  EXPECT_EQ(schema_.execCalls.load(), 5);
}

TEST(EndpointFixedAnswers, NoneKeptWithoutRoomOrWhenTooLarge) {
  struct Case {
    std::size_t budget;
    std::size_t largest;
    int execCalls;
  };
  // No budget means that nothing is kept, and a limit of 10 bytes is too small for the 32-byte
  // answer, so all three requests run. With room for 1000 bytes the first answer serves the other
  // two.
  for (const Case& c : {Case{0, rt::kMaxFixedAnswerBytes, 3}, Case{1 << 20, 10, 3}, Case{1 << 20, 1000, 1}}) {
    SCOPED_TRACE(c.budget);
    FakeSchema schema;
    schema.fixedHello = true;
    concurrency::WorkerPool pool(1);
    transport::GraphqlServerOptions o;
    o.pool = &pool;
    o.prepare.fixedAnswerBudgetBytes = c.budget;
    o.prepare.maxFixedAnswerBytes = c.largest;
    transport::GraphqlServer server(schema, o);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send(server, postJson(R"({"query":"{ hello }"})")).body, kHello);
    EXPECT_EQ(schema.execCalls.load(), c.execCalls);
  }
}

TEST_F(EndpointTest, ADeclaredLengthAloneDoesNotSizeTheBuffer) {
  // 60 MiB announced, a few bytes sent: the buffer grows with what arrives.
  const std::string body = R"({"query":"{ hello }"})";
  PieceReader reader(body, 5);
  // The empty text is only there to set the content type; the body comes from the reader assigned
  // next.
  Call c = postJson("");
  c.reader = &reader;
  c.contentLength = 60 << 20;
  EXPECT_EQ(send(server_, c).body, kHello);
  // The reader notes the largest room it was offered, which shows the buffer size from outside.
  // One MiB is the most allowed here, against the 60 MiB announced.
  EXPECT_LE(reader.largestAsk, std::size_t{1} << 20);

  // A body far longer than the first reservation still arrives whole.
  std::string big = R"({"query":"{ hello }","extensions":{"pad":")" + std::string(3 << 20, 'x') + R"("}})";
  // More than 3 MiB in pieces of at most 65536 bytes, so the buffer has to grow several times
  // without losing any of it. The byte count shows that the body was read to its end.
  PieceReader bigReader(big, 1 << 16);
  Call b = postJson("");
  b.reader = &bigReader;
  b.contentLength = static_cast<std::int64_t>(big.size());
  EXPECT_EQ(send(server_, b).body, kHello);
  EXPECT_EQ(bigReader.delivered, big.size());
}

// A JSON body of exactly the limit is read and answered; one byte more gets 413. Both when
// the length is declared (refused before reading) and when it is not (refused by what
// arrives, as for a chunked body).
TEST(EndpointBodyLimit, ABodyOfExactlyTheLimitIsTakenAndOneByteMoreIsNot) {
  constexpr std::int64_t kLimit = 4096;
  auto bodyOf = [](std::size_t size) {
    std::string body = R"({"query":"{ hello }")";
    // The opening text has 20 characters and the closing brace takes one: for 4096 bytes that
    // makes 4075 blanks. The size must be at least 21, or the unsigned subtraction would wrap.
    body.append(size - body.size() - 1, ' ');  // JSON blanks up to the size
    return body + "}";
  };
  const std::string tooLarge = err("could not get json request body: http: request body too large");
  FakeSchema schema;
  concurrency::WorkerPool pool(1);
  transport::GraphqlServerOptions o;
  o.pool = &pool;
  o.maxJsonBodySize = kLimit;
  transport::GraphqlServer server(schema, o);
  for (const bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared length" : "no declared length");
    for (const auto& [size, status, answer] :
         {std::tuple{kLimit, 200, std::string(kHello)}, std::tuple{kLimit + 1, 413, tooLarge}}) {
      const std::string body = bodyOf(static_cast<std::size_t>(size));
      // Pieces of at most 1000 bytes mean that the limit of 4096 is crossed in the fifth read at
      // the earliest, so without a declared length the total has to be counted across reads.
      PieceReader reader(body, 1000);
      Call c = postJson("");
      c.reader = &reader;
      // -1 stands for no declared length, which leaves the bytes that arrive as the only measure.
      c.contentLength = declared ? size : -1;
      const Answer a = send(server, c);
      EXPECT_EQ(a.status, status) << size << " bytes";
      EXPECT_EQ(a.body, answer) << size << " bytes";
    }
  }
}

// Large bodies are decoded and prepared on the worker pool; the answer is the same.
TEST_F(EndpointTest, LargeBodiesAreAnsweredLikeSmallOnes) {
  // The padding sits in an extension that has no effect on the operation, so the answer must equal
  // that of the short request.
  const std::string big = R"({"query":"{ hello }","extensions":{"pad":")" + std::string(2 << 20, 'x') + R"("}})";
  EXPECT_EQ(send(server_, postJson(big)).body, kHello);
  const std::string bigInvalid = R"({"query":"{ nope }","extensions":{"pad":")" + std::string(2 << 20, 'x') + R"("}})";
  Answer a = send(server_, postJson(bigInvalid));
  EXPECT_EQ(a.status, 422);
  EXPECT_NE(a.body.find("Cannot query field"), std::string::npos) << a.body;
}

TEST_F(EndpointTest, UnreadableBodyAnswersWithoutAnExplicitStatus) {
  Call c = postJson("");
  // Breaks off after 8 bytes, in the middle of the JSON text, so what was read could not be
  // decoded on its own.
  PieceReader reader(R"({"query":"{hello}"})", 4, false, /*failAfter=*/8);
  c.reader = &reader;
  c.contentLength = 18;
  Answer a = send(server_, std::move(c));
  // A failed read leaves the status at 200, unlike a body over the limit, which gets 413. The
  // error text shows the difference between a broken transfer and bad JSON.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, err("could not get json request body: unexpected EOF"));
  EXPECT_EQ(schema_.execCalls.load(), 0);
}

TEST_F(EndpointTest, FaultEscapingATransportAnswers422) {
  LogCapture log;
  // One fault is thrown by the response handler and the other by exec itself. Both must end in the
  // same general answer, with the fault's text going to the log and not to the client.
  for (const std::string field : {"boom", "execBoom"}) {
    Answer a = send(server_, postJson(R"({"query":"{)" + field + R"(}"})"));
    EXPECT_EQ(a.status, 422) << field;
    EXPECT_EQ(a.body, R"({"errors":[{"message":"internal system error"}],"data":null})") << field;
  }
  const std::string text = log.text();
  // The fault's value, an empty line, then the trace.
  EXPECT_NE(text.find("kaboom\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("exec fault\n\n"), std::string::npos) << text;
  // The first frame of the trace carries the number 0.
  EXPECT_NE(text.find(" 0# "), std::string::npos) << text;
  // The server goes on answering.
  EXPECT_EQ(send(server_, postJson(R"({"query":"{hello}"})")).body, kHello);
}

TEST(EndpointPresenter, CustomPresenterAndRecoverAreUsed) {
  FakeSchema schema;
  transport::GraphqlServerOptions o;
  // Adds its mark to the default result instead of replacing it, so a validation error below shows
  // both its code and "seen".
  o.prepare.errorPresenter = [](const rt::Path& path, rt::RaisedError e) {
    rt::GraphqlError out = rt::defaultErrorPresenter(path, std::move(e));
    out.setExtension("seen", rt::JsonValue::boolean(true));
    return out;
  };
  // Turns a fault into an error that carries its text. That error then passes through the
  // presenter too, which is why "seen" also appears on the recovered answer.
  o.prepare.recover = [](const rt::Path& path, std::exception_ptr fault) {
    return rt::makeError("recovered: " + rt::faultValue(fault), path);
  };
  transport::GraphqlServer server(schema, o);
  EXPECT_EQ(send(server, postJson(R"({"query":"{boom}"})")).body,
            R"({"errors":[{"message":"recovered: kaboom","extensions":{"seen":true}}],"data":null})");
  EXPECT_EQ(send(server, postJson(R"({"query":"{nope}"})")).body,
            R"({"errors":[{"message":"Cannot query field \"nope\" on type \"Query\".","locations":[{"line":1,"column":2}],)"
            R"("extensions":{"code":"GRAPHQL_VALIDATION_FAILED","seen":true}}],"data":null})");
  EXPECT_EQ(send(server, postJson(R"({"query":"{fails}"})")).body,
            R"({"errors":[{"message":"it failed","path":["fails"],"extensions":{"seen":true}}],"data":{"fails":null}})");
}

TEST_F(EndpointTest, BlockingOperationsRunOnThePoolOthersInline) {
  // Context values are found by the address of their key, so the schema has to look up the very
  // same kUserKey object. The context outlives the calls that point to it.
  const context::Context withUser(context::background(), &endpoint_test::kUserKey, std::string("ana"));
  const std::thread::id self = std::this_thread::get_id();
  struct Case {
    std::string query;
    bool onPool;
  };
  // "slow" makes the first operation blocking, which must move it to the pool. The others are
  // answered from memory and have to stay on the calling thread.
  for (const Case& c : {Case{"{slow whoami}", true}, Case{"{whoami}", false}, Case{"{__typename whoami}", false}}) {
    Call call = postJson(R"({"query":")" + c.query + R"("})");
    call.ctx = &withUser;
    Answer a = send(server_, std::move(call));
    EXPECT_EQ(a.status, 200) << c.query;
    EXPECT_NE(a.body.find(R"("whoami":"ana")"), std::string::npos) << c.query << " " << a.body;
    endpoint_test::Seen seen = schema_.seen();
    EXPECT_EQ(seen.execThread != self, c.onPool) << c.query;
    // exec and the response handler must run on the same thread, on the pool as well as inline.
    EXPECT_EQ(seen.handlerThread, seen.execThread) << c.query;
    // The operation is told of the pool only when it runs there; an inline operation gets null.
    EXPECT_EQ(seen.pool, c.onPool ? &pool_ : nullptr) << c.query;
    EXPECT_TRUE(seen.responseContextInExec) << c.query;
    EXPECT_TRUE(seen.responseContextInHandler) << c.query;
    EXPECT_TRUE(seen.startTime) << c.query;
    EXPECT_EQ(seen.user, "ana") << c.query;
  }
  EXPECT_EQ(schema_.execCalls.load(), 3);
  EXPECT_EQ(schema_.handlerCalls.load(), 3);
}

// An operation that would run on a fiber, whose context's stop is requested (its client has
// gone) by the time it asks for its turn, leaves unrun: the handler is never called, and its
// answer says why. The same operation with a live context runs.
TEST_F(EndpointTest, AnOperationWhoseClientHasGoneDoesNotWaitForAFiberTurn) {
  std::stop_source gone;
  // The stop is requested before the operation is prepared, so it is certain to be seen by the
  // time a turn is asked for.
  gone.request_stop();
  const context::Context stopped = context::withStop(context::background(), gone.get_token());
  // The stop source is a temporary that is gone after this statement, so nothing can request a
  // stop on this context later.
  const context::Context live = context::withStop(context::background(), std::stop_source().get_token());
  rt::RequestParams params;
  params.query = "{onFiber}";
  auto runOnce = [&](const context::Context& ctx) {
    // The lambda is a coroutine that reads its captures from the closure, a temporary that lasts
    // until the end of this full expression. runAwaitable has to finish it within that expression;
    // keeping the awaitable in a variable to run later would leave the captures dangling.
    return testing_support::runAwaitable([&]() -> boost::asio::awaitable<std::string> {
      // Works on the runner directly, without a request or a transport, so the stopped context is
      // exactly the one that the preparation sees.
      transport::Preparation prepared = co_await server_.runner().prepare(ctx, params, transport::InputSize::kSmall);
      if (!prepared.run) co_return std::string("not prepared");
      std::optional<transport::Answer> answer = co_await prepared.run->next();
      co_return answer ? std::string(answer->json()) : std::string("no answer");
    }());
  };
  // Preparation succeeds even for a stopped context. The refusal comes from next, as an ordinary
  // answer with an error and without data.
  EXPECT_EQ(runOnce(stopped), R"({"errors":[{"message":"the operation did not run: its client has gone"}],"data":null})");
  EXPECT_EQ(schema_.handlerCalls.load(), 0);
  EXPECT_NE(runOnce(live).find(R"("onFiber")"), std::string::npos);
  EXPECT_EQ(schema_.handlerCalls.load(), 1);
}

// ---- Multipart ------------------------------------------------------------------------------

std::string part(const std::string& disposition, const std::string& body, const std::string& extra = "") {
  // Headers end at the first empty line, which the line break after extra supplies. Text passed as
  // extra must therefore end with a line break of its own, or it would run into the body. The
  // closing --B-- is left to the caller.
  return "--B\r\nContent-Disposition: form-data; " + disposition + "\r\n" + extra + "\r\n" + body + "\r\n";
}

// The variable is null on purpose: the map names variables.f as the place where the uploaded file
// is put.
const std::string kUploadOperations = R"({"query":"query($f:Upload){file(upload:$f)}","variables":{"f":null}})";

std::string uploadBody(const std::string& map = R"({"0":["variables.f"]})") {
  // The order is part of the protocol: operations first, then map, then the files under the keys
  // that the map uses. The tests for missing parts depend on it.
  return part("name=\"operations\"", kUploadOperations) + part("name=\"map\"", map) +
         part("name=\"0\"; filename=\"a.txt\"", "hello", "Content-Type: text/plain\r\n") + "--B--\r\n";
}

Call multipart(std::string body, std::string type = "multipart/form-data; boundary=B") {
  Call c;
  c.headers = {{"Content-Type", std::move(type)}};
  c.body = std::move(body);
  return c;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "endpoint-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters of its argument, so the pattern holds
    // the real path afterwards. On failure the path stays empty, which the test checks before
    // using the folder.
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~TempFolder() {
    std::error_code ec;
    // The form with an error code does not throw for a failed removal, which matters in a
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  int count() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path_)) ++n;
    return n;
  }

 private:
  std::string path_;
};

TEST_F(EndpointTest, MultipartAnswers) {
  // The size is that of the text "hello", 5 bytes; name and type come from the headers of the
  // part.
  const std::string upload = R"({"filename":"a.txt","size":5,"contentType":"text/plain"})";
  // Mistakes in the form give 422, as do the operation's own errors. A key that the map lists but
  // no part supplies is an error, and a path has to start with "variables", so a plain "f" is
  // refused.
  const std::vector<ExchangeCase> cases = {
      {"an upload in the variables", uploadBody(), 200, R"({"data":{"file":)" + upload + "}}"},
      {"operations missing", part("name=\"map\"", "{}") + "--B--\r\n", 422, err("first part must be operations")},
      {"operations not JSON", part("name=\"operations\"", "{") + "--B--\r\n", 422,
       err("operations form field could not be decoded")},
      {"map missing", part("name=\"operations\"", kUploadOperations) + "--B--\r\n", 422, err("second part must be map")},
      {"a key the form never supplies", uploadBody(R"({"0":["variables.f"],"1":["variables.f"]})"), 422,
       err("failed to get key 1 from form")},
      {"a path without the prefix", uploadBody(R"({"0":["f"]})"), 422, err("invalid operations paths for key 0")},
      {"the operation's own errors", part("name=\"operations\"", R"({"query":"{nope}"})") +
                                          part("name=\"map\"", "{}") + "--B--\r\n",
       422,
       R"({"errors":[{"message":"Cannot query field \"nope\" on type \"Query\".","locations":[{"line":1,"column":2}],)"
       R"("extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})"},
  };
  for (const ExchangeCase& c : cases) {
    Answer a = send(server_, multipart(c.input));
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.answer) << c.name;
    EXPECT_EQ(a.contentType(), "application/json") << c.name;
  }
  Answer noBoundary = send(server_, multipart(uploadBody(), "multipart/form-data"));
  EXPECT_EQ(noBoundary.status, 422);
  EXPECT_EQ(noBoundary.body, err("failed to parse multipart form"));

  Call huge = multipart("");
  // This body never ends, so a server that tried to read it to the end would be stopped only by
  // its own limit.
  PieceReader reader("", 1 << 16, true);
  PieceReader* r = &reader;
  huge.reader = r;
  // One byte over 32 MiB, that is 33554433. The declared length alone is enough for a refusal, and
  // the zero calls checked below show that the reader was not touched.
  huge.contentLength = (std::int64_t{32} << 20) + 1;
  Answer tooLarge = send(server_, std::move(huge));
  EXPECT_EQ(tooLarge.status, 200);
  EXPECT_EQ(tooLarge.body, err("failed to parse multipart form, request body too large"));
  EXPECT_EQ(r->calls, 0);
}

TEST(EndpointMultipart, TemporaryFilesLiveAsLongAsTheRequest) {
  TempFolder folder;
  // With an empty path, listing the folder would throw and the server would be given no folder of
  // its own.
  ASSERT_FALSE(folder.path().empty());
  FakeSchema schema;
  schema.tempDir = folder.path();
  transport::GraphqlServerOptions o;
  // The uploaded file has 5 bytes, more than the one byte allowed in memory.
  o.multipart.maxMemory = 1;  // every file of a declared body goes to disk
  o.multipart.tempDir = folder.path();
  transport::GraphqlServer server(schema, o);

  Answer ok = send(server, multipart(uploadBody()));
  EXPECT_EQ(ok.status, 200) << ok.body;
  // Counted by the schema while the "file" field was being answered: the upload is on disk during
  // execution, and the next check shows it gone once the request is over.
  EXPECT_EQ(schema.seen().tempFilesDuringExecution, 1);
  EXPECT_EQ(folder.count(), 0);

  // The form supplies key 0 but not key 1, so the request fails before it is run. An early exit
  // like this must leave no file behind either.
  Answer failed = send(server, multipart(uploadBody(R"({"0":["variables.f"],"1":["variables.g"]})")));
  EXPECT_EQ(failed.status, 422);
  EXPECT_EQ(failed.body, err("failed to get key 1 from form"));
  EXPECT_EQ(folder.count(), 0);
}

}  // namespace
