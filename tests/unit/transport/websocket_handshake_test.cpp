// Checking upgrade requests, the same-origin rule, subprotocol choice, and the refusal a
// writer that cannot hand over its connection gets.
#include "transport/websocket_handshake.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/response_recorder.h"
#include "support/run_awaitable.h"
#include "transport/websocket_transport.h"

namespace transport {
namespace {

// The baseline passes every check, so a case can spoil one thing and know which check answered. It
// has no Origin, which is accepted, and leaves the HTTP version at the default of web::Request.
// The key has 24 base64 characters, two of them padding: 24 / 4 * 3 - 2 = 16 bytes, the length the
// protocol demands.
web::Request upgradeRequest() {
  web::Request r;
  r.method = "GET";
  r.target = "/query";
  r.headers.add("Host", "api.example:8080");
  r.headers.add("Connection", "keep-alive, Upgrade");
  r.headers.add("Upgrade", "websocket");
  r.headers.add("Sec-WebSocket-Version", "13");
  r.headers.add("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
  return r;
}

struct CheckCase {
  std::string name;
  // Edits a fresh baseline request in place; an empty body leaves it sound.
  std::function<void(web::Request&)> change;
  std::optional<int> status;  // none: accepted
};

TEST(WebsocketHandshake, ChecksTheUpgradeRequestInOrder) {
  // Rows with two faults pin the order of the checks: PUT without Upgrade gives 400, not 405, so
  // the headers are judged before the method. Of the bad keys, 20 characters without padding
  // decode to 15 bytes and 24 without padding to 18, so neither gives 16.
  const std::vector<CheckCase> cases = {
      {"sound", [](web::Request&) {}, std::nullopt},
      {"tokens in any case, over several fields",
       [](web::Request& r) {
         // set replaces the baseline value and add appends a second field, so the upgrade token
         // stands only in the later field.
         r.headers.set("Connection", "keep-alive");
         r.headers.add("Connection", "UPGRADE");
         r.headers.set("Upgrade", "h2c, WebSocket");
         r.headers.set("Sec-WebSocket-Version", "8, 13");
       },
       std::nullopt},
      {"same origin", [](web::Request& r) { r.headers.add("Origin", "https://API.example:8080"); }, std::nullopt},
      {"no Connection", [](web::Request& r) { r.headers.erase("Connection"); }, 400},
      {"Connection without upgrade", [](web::Request& r) { r.headers.set("Connection", "close"); }, 400},
      {"upgrade only as part of a token", [](web::Request& r) { r.headers.set("Connection", "upgrades"); }, 400},
      {"no Upgrade", [](web::Request& r) { r.headers.erase("Upgrade"); }, 400},
      {"Upgrade to another protocol", [](web::Request& r) { r.headers.set("Upgrade", "h2c"); }, 400},
      {"POST", [](web::Request& r) { r.method = "POST"; }, 405},
      {"lower-case get", [](web::Request& r) { r.method = "get"; }, 405},
      {"malformed before the method", [](web::Request& r) { r.method = "PUT"; r.headers.erase("Upgrade"); }, 400},
      {"HTTP/1.0", [](web::Request& r) { r.version = 10; }, 400},
      {"no version", [](web::Request& r) { r.headers.erase("Sec-WebSocket-Version"); }, 400},
      {"version 12", [](web::Request& r) { r.headers.set("Sec-WebSocket-Version", "12"); }, 400},
      {"other origin", [](web::Request& r) { r.headers.add("Origin", "http://evil.example:8080"); }, 403},
      {"other port", [](web::Request& r) { r.headers.add("Origin", "http://api.example"); }, 403},
      {"empty origin", [](web::Request& r) { r.headers.add("Origin", ""); }, 403},
      {"origin null", [](web::Request& r) { r.headers.add("Origin", "null"); }, 403},
      {"origin before the key", [](web::Request& r) {
         // Either fault alone would refuse the request; 403 rather than 400 shows that the origin
         // is judged first.
         r.headers.add("Origin", "http://evil.example");
         r.headers.erase("Sec-WebSocket-Key");
       }, 403},
      {"no key", [](web::Request& r) { r.headers.erase("Sec-WebSocket-Key"); }, 400},
      {"key of 15 bytes", [](web::Request& r) { r.headers.set("Sec-WebSocket-Key", "YWJjZGVmZ2hpamtsbW5v"); }, 400},
      {"key with a bad character", [](web::Request& r) { r.headers.set("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25j*Q=="); }, 400},
      {"key without padding", [](web::Request& r) { r.headers.set("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQAA"); }, 400},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    web::Request r = upgradeRequest();
    c.change(r);
    std::optional<HandshakeRefusal> refusal = checkUpgradeRequest(r);
    // ASSERT leaves the test here on a mismatch, because *c.status below may be read only when
    // both sides hold a value. The conditional keeps the message from reading an absent refusal.
    ASSERT_EQ(refusal.has_value(), c.status.has_value()) << (refusal ? refusal->reason : "");
    if (refusal) {
      EXPECT_EQ(refusal->status, *c.status);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(refusal->reason.rfind("websocket: ", 0), 0u) << refusal->reason;
    }
  }
}

TEST(WebsocketHandshake, SameOriginComparesHostAndPortOfTheOrigin) {
  // The scheme, user info, path, query and fragment play no part, and letter case in the host is
  // ignored. No default port is filled in: a.example and a.example:80 differ in both directions,
  // even for http. Text without a scheme never matches, not even when it equals the host.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"http://a.example", "a.example", true},
      {"https://A.Example", "a.example", true},
      {"http://a.example:81", "a.example:81", true},
      {"http://user:pw@a.example", "a.example", true},
      {"http://a.example/path?q#f", "a.example", true},
      {"http://[::1]:8080", "[::1]:8080", true},
      {"http://a.example", "a.example:80", false},
      {"http://a.example:80", "a.example", false},
      {"http://b.example", "a.example", false},
      {"a.example", "a.example", false},
      {"null", "a.example", false},
      {"", "", false},  // not a URI at all
      {"file:///etc", "a.example", false},
  };
  for (const auto& [origin, host, same] : cases) {
    EXPECT_EQ(sameOrigin(origin, host), same) << origin << " vs " << host;
  }
}

TEST(WebsocketHandshake, ChoosesTheServersFirstSubprotocolThatTheClientOffers) {
  struct Case {
    // One element per header field; an element may itself be a comma-separated list.
    std::vector<std::string> fields;
    WebsocketSubprotocol protocol;
    // False when the protocol is only the fallback and no offered name matched.
    bool named;
  };
  // The server's preference wins over the client's order: with graphql-transport-ws offered first
  // and graphql-ws second, the result is graphql-ws. Names match as whole tokens, with case
  // significant and surrounding blanks dropped.
  const std::vector<Case> cases = {
      {{}, WebsocketSubprotocol::kGraphqlWs, false},
      {{"graphql-ws"}, WebsocketSubprotocol::kGraphqlWs, true},
      {{"graphql-transport-ws"}, WebsocketSubprotocol::kGraphqlTransportWs, true},
      {{"graphql-transport-ws, graphql-ws"}, WebsocketSubprotocol::kGraphqlWs, true},
      {{"graphql-transport-ws", "graphql-ws"}, WebsocketSubprotocol::kGraphqlWs, true},
      {{" foo ,graphql-transport-ws "}, WebsocketSubprotocol::kGraphqlTransportWs, true},
      {{"foo", "bar"}, WebsocketSubprotocol::kGraphqlWs, false},
      {{"graphql-ws2"}, WebsocketSubprotocol::kGraphqlWs, false},
      {{"Graphql-Transport-Ws"}, WebsocketSubprotocol::kGraphqlWs, false},
      {{""}, WebsocketSubprotocol::kGraphqlWs, false},
  };
  for (const Case& c : cases) {
    web::Headers h;
    std::string trace;
    for (const std::string& f : c.fields) {
      h.add("Sec-WebSocket-Protocol", f);
      // Brackets keep two fields apart from one field holding a list, which would otherwise read
      // alike in a failure.
      trace += "[" + f + "]";
    }
    SCOPED_TRACE(trace);
    SubprotocolChoice choice = chooseSubprotocol(h);
    EXPECT_EQ(choice.protocol, c.protocol);
    EXPECT_EQ(choice.named, c.named);
  }
}

class NoExecutor : public WebsocketExecutor {
 public:
  boost::asio::awaitable<WebsocketPreparation> prepare(const context::Context&, graph::runtime::RequestParams,
                                                       std::size_t) override {
    // This records the failure without leaving the function; FAIL() would expand to a plain
    // return, which a coroutine may not contain.
    ADD_FAILURE() << "nothing may be prepared";
    co_return WebsocketPreparation{};
  }
  graph::runtime::GraphqlError recover(std::exception_ptr) override { return graph::runtime::makeError("x"); }
};

// The value is not judged here: "anything" is taken, and checkUpgradeRequest later refuses a
// protocol other than websocket with 400.
TEST(WebsocketTransport, TakesRequestsWithANonEmptyUpgradeHeader) {
  web::Request r;
  EXPECT_FALSE(WebsocketTransport::supports(r));
  r.headers.add("Upgrade", "");
  EXPECT_FALSE(WebsocketTransport::supports(r));
  r.headers.set("Upgrade", "anything");
  EXPECT_TRUE(WebsocketTransport::supports(r));
}

// The request itself is sound, so the 500 can come only from the failed takeover of the
// connection.
TEST(WebsocketTransport, RefusesWhenTheWriterCannotHandOverItsConnection) {
  NoExecutor executor;
  WebsocketTransport transport(executor);
  testing_support::LogCapture log;
  testing_support::ResponseRecorder w;
  web::Request r = upgradeRequest();
  testing_support::runAwaitable(transport.serve(w, r));
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(w.headers().get("Sec-Websocket-Version"), "13");
  // The client sees only the general message; the detailed reason goes to the log.
  EXPECT_EQ(w.body(), "Internal Server Error\n{\"errors\":[{\"message\":\"unable to upgrade\"}],\"data\":null}");
  // Stops the test before the index below could run past an empty log.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "unable to upgrade testing_support::ResponseRecorder to websocket websocket: the response writer "
            "cannot hand over its connection: \n");

  // A refused request is answered before anything else is looked at.
  testing_support::ResponseRecorder refused;
  // This writer cannot hand over its connection either, so 405 instead of 500 proves that the
  // request is checked first. A new recorder keeps the earlier answer out of the comparison.
  r.method = "DELETE";
  testing_support::runAwaitable(transport.serve(refused, r));
  EXPECT_EQ(refused.code(), 405);
  EXPECT_EQ(refused.body(), "Method Not Allowed\n{\"errors\":[{\"message\":\"unable to upgrade\"}],\"data\":null}");
}

}  // namespace
}  // namespace transport
