// The WebSocket transport frame by frame: handshake and refusals, subprotocol choice, the
// type table, initialisation, keep-alive, operations, cancellation, closing, and bad input,
// against the real HTTP server in-process over loopback.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>

#include "integration/websocket/transport_fixture.h"
#include "support/log_capture.h"
#include "pkg/concurrency/worker_pool.h"

#include <boost/asio/post.hpp>

namespace ws_test {
namespace {

using testing_support::LogCapture;

// Both names are plain C strings, while the helpers below take the protocol as a std::string, so
// their == compares contents and not addresses. Code that loops over the two names converts them
// to std::string first for the same reason.
constexpr const char* kLegacy = "graphql-ws";
constexpr const char* kModern = "graphql-transport-ws";
// The server's frames are compared with these texts byte for byte, so spacing and key order count.
// This message has no payload, which is why the helper for expected results uses null as its
// default init value.
const std::string kInit = R"({"type":"connection_init"})";
const std::string kAck = R"({"type":"connection_ack"})";
const std::string kKeepAlive = R"({"type":"ka"})";

// Builds the message that starts an operation. Any protocol other than kModern, the empty string
// included, gets the type "start". Id and payload go in unescaped, so callers pass text that is
// already JSON: id "1" with query("q") under kModern gives
// {"type":"subscribe","id":"1","payload":{"query":"q"}}.
std::string start(const std::string& protocol, const std::string& id, const std::string& payload) {
  std::string type = protocol == kModern ? "subscribe" : "start";
  return R"({"type":")" + type + R"(","id":")" + id + R"(","payload":)" + payload + "}";
}
// The text is not escaped, so it must hold no quotes or backslashes. The fake executor's behaviour
// follows from this text, for example "block" or "prepare slowly".
std::string query(const std::string& text) { return R"({"query":")" + text + R"("})"; }
std::string dataType(const std::string& protocol) { return protocol == kModern ? "next" : "data"; }
// The expected result of an operation, with init holding the raw JSON of the connection_init
// payload as the operation saw it. It stays null unless the connection was initialised with a
// payload.
std::string echo(const std::string& text, const std::string& init = "null") {
  return R"({"data":{"echo":")" + text + R"(","init":)" + init + R"(,"base":"from the middleware"}})";
}
// Spells out a server frame with the keys in the order payload, id, type, leaving out an empty
// payload or id. For example, frame("", "7", "complete") gives {"id":"7","type":"complete"}.
// Payload and id are raw JSON text here too.
std::string frame(const std::string& payload, const std::string& id, const std::string& type) {
  std::string out = "{";
  if (!payload.empty()) out += R"("payload":)" + payload + ",";
  if (!id.empty()) out += R"("id":")" + id + R"(",)";
  return out + R"("type":")" + type + R"("})";
}
std::string complete(const std::string& id) { return frame("", id, "complete"); }
// The error concerns the connection and not one operation, so the frame has a payload and a type
// but no id.
std::string connectionError(const std::string& message) {
  return frame(R"({"message":")" + message + R"("})", "", "connection_error");
}

// A connection that has passed initialisation (the acknowledgement and, under
// "graphql-ws", the first keep-alive are read).
std::unique_ptr<WsClient> connected(int port, const std::string& protocol, const std::string& init = kInit) {
  auto client = std::make_unique<WsClient>(port);
  UpgradeAnswer answer = client->upgrade(protocol);
  // Failures are thrown because GoogleTest's ASSERT macros need a function returning void. An
  // exception leaving a test body is reported as that test's failure.
  if (answer.status != 101) throw std::runtime_error("upgrade refused: " + std::to_string(answer.status));
  client->sendText(init);
  std::string ack = client->readText();
  if (ack != kAck) throw std::runtime_error("expected the acknowledgement, got " + ack);
  // An empty protocol also lands here, since a connection without a subprotocol is spoken to as
  // "graphql-ws". The first keep-alive has to be read now, or the caller's first read would return
  // it in place of an answer.
  if (protocol != kModern) {
    std::string ka = client->readText();
    if (ka != kKeepAlive) throw std::runtime_error("expected a keep-alive, got " + ka);
  }
  return client;
}

// Reads the server's close frame, which must carry `code` and `reason`, and answers it as a
// client does.
void expectCloseAndAnswer(WsClient& client, std::uint16_t code, const std::string& reason) {
  // An ASSERT that fails in here returns from this helper alone, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop their own test as well. The presence check must precede the
  // dereferences after it.
  std::optional<Frame> close = client.readFrame();
  ASSERT_TRUE(close.has_value());
  ASSERT_TRUE(close->isClose());
  EXPECT_EQ(close->closeCode(), code);
  EXPECT_EQ(close->closeReason(), reason);
  // The answer repeats the server's code. Only the sending side is shut down afterwards, so a
  // caller can go on reading and check that nothing follows the close frame.
  client.sendClose(code);
  client.shutdownSend();
}

// GoogleTest builds a new fixture object for each TEST_F, so the server and its executor's
// counters start afresh and tests can expect exact counts. Tests that need other settings or
// several servers use plain TEST and create their own.
class WebsocketTransportTest : public ::testing::Test {
 protected:
  // A fresh connection still runs an operation: the server keeps serving.
  void expectServerHealthy() {
    // The "graphql-transport-ws" protocol is used here because it sends no keep-alives that could
    // come between the two expected frames.
    auto client = connected(server_.port(), kModern);
    client->sendText(start(kModern, "ok", query("still here")));
    EXPECT_EQ(client->readText(), frame(echo("still here"), "ok", "next"));
    EXPECT_EQ(client->readText(), complete("ok"));
  }

  TransportServer server_;
};

// One upgrade request and what it must lead to. An empty answered means that the answer has no
// subprotocol field at all, which differs from a field with an empty value.
struct ChoiceCase {
  std::string requested;                 // the Sec-WebSocket-Protocol field; "" for none
  std::optional<std::string> answered;   // the field in the answer
  bool keepAlive;                        // "graphql-ws" spoken: a keep-alive follows the ack
};

// The third row lists "graphql-transport-ws" first and is still answered with "graphql-ws", so the
// client's order does not decide. With "foo" alone nothing matches, yet the upgrade succeeds
// without the field and the connection is spoken to as "graphql-ws".
TEST_F(WebsocketTransportTest, AnswersTheUpgradeWithTheFirstSubprotocolOfTheServersOrder) {
  const std::vector<ChoiceCase> cases = {
      {"", std::nullopt, true},
      {"graphql-ws", "graphql-ws", true},
      {"graphql-transport-ws, graphql-ws", "graphql-ws", true},
      {"graphql-transport-ws", "graphql-transport-ws", false},
      {"foo,  graphql-transport-ws", "graphql-transport-ws", false},
      {"foo", std::nullopt, true},
      {"GRAPHQL-WS", std::nullopt, true},  // subprotocol names compare exactly
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE("requested: " + c.requested);
    WsClient client(server_.port());
    UpgradeAnswer answer = client.upgrade(c.requested);
    EXPECT_EQ(answer.status, 101);
    EXPECT_EQ(answer.header("Upgrade"), "websocket");
    // This value is derived from the key in the request, so the constant holds only as long as the
    // client sends the same key on each connection.
    EXPECT_EQ(answer.header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // Both sides are optionals, so a row with nullopt passes only if the field is missing.
    EXPECT_EQ(answer.header("Sec-WebSocket-Protocol"), c.answered);
    EXPECT_FALSE(answer.header("Server").has_value());
    client.sendText(kInit);
    EXPECT_EQ(client.readText(), kAck);
    // A ping is answered only under "graphql-transport-ws"; under "graphql-ws" the first
    // keep-alive comes right after the acknowledgement.
    if (c.keepAlive) {
      EXPECT_EQ(client.readText(), kKeepAlive);
    } else {
      // The reply to a ping serves as proof of which protocol is spoken, and also that no
      // keep-alive was sent ahead of it.
      client.sendText(R"({"type":"ping"})");
      EXPECT_EQ(client.readText(), R"({"type":"pong"})");
    }
  }
}

// One request that must be refused. The reason is searched for as plain text in the log line, so
// it can name just the part that tells this refusal from others.
struct RefusalCase {
  std::string name;
  std::string request;  // the whole request; PORT is replaced
  int status;
  std::string statusText;
  std::string reason;  // a part of the log line's reason
};

TEST_F(WebsocketTransportTest, RefusesUnsoundUpgradesWithStatusHeaderBodyAndLogLine) {
  // The key line and the good block end with the line break of their last header, so each request
  // adds one more \r\n for the blank line that ends the head. Rows that need one of these headers
  // changed or missing write the block out themselves, so each request differs from a sound one in
  // the named point.
  const std::string key = std::string("Sec-WebSocket-Key: ") + kSampleKey + "\r\n";
  const std::string good = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n" + key;
  const std::vector<RefusalCase> cases = {
      {"another origin", "GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n" + good + "\r\n",
       403, "Forbidden", "origin http://evil.example"},
      {"same host, another port", "GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1:1\r\n" + good + "\r\n",
       403, "Forbidden", "origin"},
      {"origin null", "GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: null\r\n" + good + "\r\n", 403, "Forbidden",
       "origin"},
      {"POST", "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n" + good + "\r\n", 405,
       "Method Not Allowed", "method GET"},
      {"no upgrade token", "GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Version: 13\r\n" + key + "\r\n", 400, "Bad Request", "Connection"},
      {"other protocol", "GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n"
       "Sec-WebSocket-Version: 13\r\n" + key + "\r\n", 400, "Bad Request", "Upgrade"},
      {"version 8", "GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Version: 8\r\n" + key + "\r\n", 400, "Bad Request", "version 13"},
      {"short key", "GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: c2hvcnQ=\r\n\r\n", 400, "Bad Request", "Sec-WebSocket-Key"},
      {"no key", "GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Version: 13\r\n\r\n", 400, "Bad Request", "Sec-WebSocket-Key"},
      {"HTTP/1.0", "GET /query HTTP/1.0\r\nHost: 127.0.0.1\r\n" + good + "\r\n", 400, "Bad Request", "HTTP/1.1"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture is made for each case before its request is sent, so the count of exactly one
    // line below belongs to this refusal alone.
    LogCapture log;
    WsClient client(server_.port());
    UpgradeAnswer answer = client.rawRequest(c.request);
    EXPECT_EQ(answer.status, c.status);
    // The supported version is expected on each refusal, the 403 and 405 ones included, and not
    // just when the version was the problem.
    EXPECT_EQ(answer.header("Sec-Websocket-Version"), "13");
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
    // The body is the status text, a line break and then a GraphQL-style error, so a 403 begins
    // with "Forbidden". The precise cause is looked for in the log line instead.
    EXPECT_EQ(answer.body, c.statusText + "\n" + R"({"errors":[{"message":"unable to upgrade"}],"data":null})");
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string line = log.lines()[0];
    // regex_match has to cover the whole text, and a dot does not match a line break in this
    // grammar, so the entry must be a single line ending in exactly one break.
    EXPECT_TRUE(std::regex_match(line, std::regex("unable to upgrade .+ to websocket websocket: .+: \n"))) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
  }
  // The counter covers the whole table: none of the refused requests led to an operation being
  // prepared.
  EXPECT_EQ(server_.executor().prepared.load(), 0);
}

TEST_F(WebsocketTransportTest, AcceptsAnOriginNamingTheRequestsHost) {
  for (const char* origin : {"http://127.0.0.1", "https://127.0.0.1", "HTTP://127.0.0.1"}) {
    SCOPED_TRACE(origin);
    WsClient client(server_.port());
    EXPECT_EQ(client.upgrade(kLegacy, {{"Origin", origin}}).status, 101);
  }
}

// One opening message sent in place of a proper connection_init, and how the server ends the
// connection. An empty frames list means that the close frame is the first thing sent.
struct InitCase {
  std::string protocol;
  std::string first;                 // the first frame's text
  std::vector<std::string> frames;   // text frames before the close
  std::uint16_t code;
  std::string reason;
};

// Under "graphql-ws" most failures are explained in a connection_error frame before the close,
// while "graphql-transport-ws" gives just the close code and reason. Two kinds of "graphql-ws"
// rows have no such frame: connection_terminate, which is a normal end with 1000, and a
// connection_init whose payload is neither an object nor null.
TEST_F(WebsocketTransportTest, InitialisationFailuresGetTheirMessageAndClose) {
  const std::vector<InitCase> cases = {
      {kLegacy, "not json", {connectionError("invalid json")}, 1002, "decoding error"},
      {kLegacy, R"({"type":"nope"})", {connectionError("invalid json")}, 1002, "decoding error"},
      {kLegacy, R"({"type":"ping"})", {connectionError("invalid json")}, 1002, "decoding error"},
      {kLegacy, "[1,2]", {connectionError("invalid json")}, 1002, "decoding error"},
      {kLegacy, R"({"type":5})", {connectionError("invalid json")}, 1002, "decoding error"},
      {kLegacy, R"({"type":"connection_init","id":7})", {connectionError("invalid json")}, 1002, "decoding error"},
      {kLegacy, R"({"type":"connection_init"} x)", {connectionError("invalid json")}, 1002, "decoding error"},
      {kLegacy, R"({"type":"connection_terminate"})", {}, 1000, "terminated"},
      {kLegacy, R"({"type":"start","id":"1","payload":{"query":"q"}})", {connectionError("unexpected message start")},
       1002, "unexpected message"},
      {kLegacy, R"({"type":"ka"})", {connectionError("unexpected message keep alive")}, 1002, "unexpected message"},
      {kLegacy, R"({"type":"data"})", {connectionError("unexpected message data")}, 1002, "unexpected message"},
      {kLegacy, R"({"type":"stop"})", {connectionError("unexpected message stop subscription")}, 1002,
       "unexpected message"},
      {kLegacy, R"({"type":"connection_init","payload":[1]})", {}, 1002, "decoding error"},
      {kLegacy, R"({"type":"connection_init","payload":"text"})", {}, 1002, "decoding error"},
      {kModern, "not json", {}, 1002, "decoding error"},
      {kModern, R"({"type":"ka"})", {}, 1002, "decoding error"},
      {kModern, R"({"type":"connection_terminate"})", {}, 1002, "decoding error"},
      {kModern, R"({"type":"connection_ack"})", {}, 1002, "decoding error"},
      {kModern, R"({"type":"next","id":"1"})", {}, 1002, "decoding error"},
      {kModern, R"({"type":"error","id":"1"})", {}, 1002, "decoding error"},
      {kModern, R"({"type":"subscribe","id":"1","payload":{"query":"q"}})", {}, 1002, "unexpected message"},
      {kModern, R"({"type":"ping"})", {}, 1002, "unexpected message"},
      {kModern, R"({"type":"complete","id":"1"})", {}, 1002, "unexpected message"},
      {kModern, R"({"type":"connection_init","payload":1})", {}, 1002, "decoding error"},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.protocol + " " + c.first);
    // Each row needs its own connection, because its one message ends it. The connected helper
    // cannot be used, since it would complete the initialisation under test.
    WsClient client(server_.port());
    ASSERT_EQ(client.upgrade(c.protocol).status, 101);
    client.sendText(c.first);
    std::optional<Frame> close;
    // Reading to the end, and not just the expected number of frames, also catches an extra frame
    // sent before or after the close.
    EXPECT_EQ(client.readUntilEnd(&close), c.frames);
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->closeCode(), c.code);
    EXPECT_EQ(close->closeReason(), c.reason);
  }
  // The table includes a start and a subscribe sent before initialisation, so this shows that
  // neither reached the executor.
  EXPECT_EQ(server_.executor().prepared.load(), 0);
  // The handlers finish on the server's side some time after the client sees the end, so the count
  // is polled and not read once.
  EXPECT_TRUE(harness::eventually([&] { return server_.active() == 0; }));
}

TEST_F(WebsocketTransportTest, AcceptsInitPayloadsThatAreObjectsOrNullAndHandsThemToOperations) {
  // Each pair holds the message and the init value an operation must see. The number 1.50 has to
  // come back as 1.50 and not as 1.5, so the payload must keep its original text. A null payload
  // and a missing one both appear as null, a null id is allowed though a numeric one is refused,
  // and unknown keys are ignored.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"connection_init","payload":{"token":"abc","n":1.50}})", R"({"token":"abc","n":1.50})"},
      {R"({"type":"connection_init","payload":null})", "null"},
      {R"({"type":"connection_init","id":null,"extra":[1]})", "null"},
  };
  for (const auto& [init, seen] : cases) {
    SCOPED_TRACE(init);
    auto client = connected(server_.port(), kLegacy, init);
    client->sendText(start(kLegacy, "1", query("hi")));
    EXPECT_EQ(client->readText(), frame(echo("hi", seen), "1", "data"));
    EXPECT_EQ(client->readText(), complete("1"));
  }
}

TEST_F(WebsocketTransportTest, ClientThatGoesAwayBeforeInitialisingEndsTheConnection) {
  WsClient gone(server_.port());
  ASSERT_EQ(gone.upgrade(kLegacy).status, 101);
  // The client stops sending without a close frame, so the server meets the end of the stream
  // while it still waits for connection_init.
  gone.shutdownSend();
  std::optional<Frame> close;
  EXPECT_EQ(gone.readUntilEnd(&close), std::vector<std::string>{});
  EXPECT_FALSE(close.has_value());  // nothing can be sent any more

  // A client that closes properly gets its close frame echoed.
  WsClient polite(server_.port());
  ASSERT_EQ(polite.upgrade(kModern).status, 101);
  // Here the closing handshake is started by the client before initialisation. The variable close
  // is still empty from the first half, so a value in it can only come from this connection.
  polite.sendClose(1000, "bye");
  EXPECT_EQ(polite.readUntilEnd(&close), std::vector<std::string>{});
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->closeCode(), 1000);
  EXPECT_TRUE(harness::eventually([&] { return server_.active() == 0; }));
}

// One message sent on an initialised connection and how the server reacts. A row without a code
// expects the connection to end with no close frame, and its reason is then not compared.
struct RunningCase {
  std::string protocol;
  std::string message;
  std::vector<std::string> frames;   // text frames before the end
  std::optional<std::uint16_t> code;  // the close frame's code; none: no close frame (1006)
  std::string reason;
};

// Compared with the table for initialisation, text that cannot be decoded now ends the connection
// without a close frame under both protocols, where it got 1002 before. Message types that
// "graphql-ws" knows but does not expect here still get a connection_error and 1002, and a second
// connection_init is refused with 1002 under both.
TEST_F(WebsocketTransportTest, MessagesAfterInitialisationGetTheAnswersOfTheTable) {
  const std::vector<RunningCase> cases = {
      {kLegacy, R"({"type":"connection_terminate"})", {}, 1000, "terminated"},
      {kLegacy, kInit, {connectionError("unexpected message init")}, 1002, "unexpected message"},
      {kLegacy, R"({"type":"connection_ack"})", {connectionError("unexpected message connection ack")}, 1002,
       "unexpected message"},
      {kLegacy, R"({"type":"complete","id":"1"})", {connectionError("unexpected message complete")}, 1002,
       "unexpected message"},
      {kLegacy, R"({"type":"error","id":"1"})", {connectionError("unexpected message error")}, 1002,
       "unexpected message"},
      {kLegacy, R"({"type":"connection_error"})", {connectionError("unexpected message connection error")}, 1002,
       "unexpected message"},
      {kLegacy, R"({"type":"ka"})", {connectionError("unexpected message keep alive")}, 1002, "unexpected message"},
      {kLegacy, R"({"type":"data","id":"1"})", {connectionError("unexpected message data")}, 1002,
       "unexpected message"},
      {kLegacy, "not json", {}, std::nullopt, ""},
      {kLegacy, R"({"type":"ping"})", {}, std::nullopt, ""},
      {kLegacy, R"({"type":"start","id":1})", {}, std::nullopt, ""},
      {kModern, kInit, {}, 1002, "unexpected message"},
      {kModern, R"({"type":"next","id":"1"})", {}, std::nullopt, ""},
      {kModern, R"({"type":"connection_ack"})", {}, std::nullopt, ""},
      {kModern, R"({"type":"ka"})", {}, std::nullopt, ""},
      {kModern, R"({"type":"connection_terminate"})", {}, std::nullopt, ""},
      {kModern, "{", {}, std::nullopt, ""},
  };
  for (const RunningCase& c : cases) {
    SCOPED_TRACE(c.protocol + " " + c.message);
    auto client = connected(server_.port(), c.protocol);
    client->sendText(c.message);
    std::optional<Frame> close;
    EXPECT_EQ(client->readUntilEnd(&close), c.frames);
    // This comparison reports a close frame that is missing or unexpected. The condition below
    // then merely guards the dereferences.
    EXPECT_EQ(close.has_value(), c.code.has_value());
    if (close && c.code) {
      EXPECT_EQ(close->closeCode(), *c.code);
      EXPECT_EQ(close->closeReason(), c.reason);
    }
  }
  EXPECT_TRUE(harness::eventually([&] { return server_.active() == 0; }));
  // Several rows end their connection abruptly, so a complete operation on a new connection checks
  // that the server was not affected.
  expectServerHealthy();
}

TEST_F(WebsocketTransportTest, PingIsAnsweredWithPongCarryingTheSamePayload) {
  auto client = connected(server_.port(), kModern);
  // The payload must return with its number and nesting unchanged, 1.50 staying 1.50. In the
  // answer the payload comes before the type, whatever the order in the question.
  client->sendText(R"({"type":"ping","payload":{"a":[1,"x",null],"n":1.50}})");
  EXPECT_EQ(client->readText(), R"({"payload":{"a":[1,"x",null],"n":1.50},"type":"pong"})");
  // An explicit null is sent back as null, while a ping without a payload gets a pong without one,
  // so the two must be kept apart.
  client->sendText(R"({"type":"ping","payload":null})");
  EXPECT_EQ(client->readText(), R"({"payload":null,"type":"pong"})");
  client->sendText(R"({"type":"pong","payload":{"z":1}})");  // noted, not answered
  client->sendText(R"({"type":"ping"})");
  // Had the pong above been answered, that answer would be read here instead of this one.
  EXPECT_EQ(client->readText(), R"({"type":"pong"})");
}

// One start message and its answers in order. The DATA: prefix lets a row serve both protocols,
// whose names for the result frame differ.
struct OperationCase {
  std::string payload;                // the start message's payload ("" for none)
  std::vector<std::string> expected;  // frames for the id "7"; DATA stands for the data type
};

TEST_F(WebsocketTransportTest, OperationsAnswerWithTheirResultsOrErrorsThenComplete) {
  // The capture spans both protocols and the whole table, because the log is examined once at the
  // end.
  LogCapture log;
  const std::string invalidJson = R"([{"message":"invalid json"}])";
  // Malformed payloads end their own operation with an error and leave the connection open, unlike
  // a message that cannot be decoded at all. The "apq" row is different again: its errors travel
  // inside a result frame, not an error frame.
  const std::vector<OperationCase> cases = {
      {query("hello"), {"DATA:" + echo("hello"), complete("7")}},
      {R"({"query":"slow one","variables":{"a":1},"extensions":{},"operationName":null,"other":true})",
       {"DATA:" + echo("slow one"), complete("7")}},
      {query("twice"), {"DATA:" + echo("twice"), "DATA:" + echo("twice"), complete("7")}},
      {"", {frame(invalidJson, "7", "error"), complete("7")}},
      {R"({"query":5})", {frame(invalidJson, "7", "error"), complete("7")}},
      {R"({"variables":[1]})", {frame(invalidJson, "7", "error"), complete("7")}},
      {"[1]", {frame(invalidJson, "7", "error"), complete("7")}},
      {"\"text\"", {frame(invalidJson, "7", "error"), complete("7")}},
      {query("parse error"),
       {frame(R"([{"message":"Syntax Error: Unexpected <EOF>.","extensions":{"code":"GRAPHQL_PARSE_FAILED"}}])", "7",
              "error"),
        complete("7")}},
      {query("invalid"),
       {frame(R"([{"message":"Cannot query field \"x\" on type \"Query\".","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}},)"
              R"({"message":"second","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}])",
              "7", "error"),
        complete("7")}},
      {query("apq"),
       {"DATA:" + std::string(R"({"errors":[{"message":"PersistedQueryNotFound","extensions":{"code":"PERSISTED_QUERY_NOT_FOUND"}}],"data":null})"),
        complete("7")}},
      {query("fault"), {frame(R"([{"message":"internal system error"}])", "7", "error"), complete("7")}},
      {query("prepare fault"), {frame(R"([{"message":"internal system error"}])", "7", "error"), complete("7")}},
  };
  for (const std::string protocol : {kLegacy, kModern}) {
    auto client = connected(server_.port(), protocol);
    for (const OperationCase& c : cases) {
      SCOPED_TRACE(protocol + " " + c.payload);
      // A row without a payload needs its message written out here, because start() with an empty
      // payload would leave "payload": without a value and make the whole message invalid JSON.
      std::string message = c.payload.empty() ? R"({"type":")" + std::string(protocol == kModern ? "subscribe" : "start") +
                                                    R"(","id":"7"})"
                                              : start(protocol, "7", c.payload);
      client->sendText(message);
      bool afterError = false;
      for (const std::string& e : c.expected) {
        // "graphql-transport-ws" ends an operation with its error: no complete follows (one
        // that did would be read in place of the next case's first frame).
        if (protocol == kModern && afterError && e == complete("7")) continue;
        // The five characters of "DATA:" are cut off and the rest is wrapped for the protocol, so
        // "DATA:{...}" becomes a "next" or a "data" frame with the id "7". Other entries are
        // complete frames already.
        std::string want = e.rfind("DATA:", 0) == 0 ? frame(e.substr(5), "7", dataType(protocol)) : e;
        EXPECT_EQ(client->readText(), want);
        // The flag follows the expected text and not the received one, so a wrong answer does not
        // change which frames are read next.
        afterError = e.ends_with(R"("type":"error"})");
      }
    }
  }
  // Faults reach the log with their values.
  EXPECT_NE(log.text().find("kaboom"), std::string::npos);
  EXPECT_NE(log.text().find("prepare kaboom"), std::string::npos);
  // Operations that may block ran on the pool, the others on the I/O thread.
  EXPECT_EQ(server_.executor().ranOnPool.load(), 2);
  EXPECT_GT(server_.executor().ranOffPool.load(), 0);
}

TEST_F(WebsocketTransportTest, IdsAreEscapedAndAnEmptyIdIsLeftOut) {
  auto client = connected(server_.port(), kLegacy);
  // In this raw string the backslashes go over the wire as they are. The decoded id contains a
  // quote, a backslash and a control character, and the server has to escape all three again when
  // it writes the id.
  client->sendText(R"({"type":"start","id":"a\"b\\c\u0001","payload":{"query":"q"}})");
  EXPECT_EQ(client->readText(), R"({"payload":)" + echo("q") + R"(,"id":"a\"b\\c\u0001","type":"data"})");
  EXPECT_EQ(client->readText(), R"({"id":"a\"b\\c\u0001","type":"complete"})");
  // A start without an id is accepted and run, and its frames then have no id key instead of an
  // empty one.
  client->sendText(R"({"type":"start","payload":{"query":"q"}})");
  EXPECT_EQ(client->readText(), R"({"payload":)" + echo("q") + R"(,"type":"data"})");
  EXPECT_EQ(client->readText(), R"({"type":"complete"})");
}

TEST(WebsocketTransportOperations, StopCancelsTheRunningOperationWhichThenOnlyCompletes) {
  const std::vector<std::pair<std::string, std::string>> stops = {
      {kLegacy, R"({"type":"stop","id":"b"})"},
      {kModern, R"({"type":"complete","id":"b"})"},
  };
  for (const auto& [protocol, stop] : stops) {
    SCOPED_TRACE(protocol);
    // The server is created inside the loop so that the exact counts below begin at zero for each
    // protocol.
    TransportServer server;
    FakeExecutor& fake = server.executor();
    auto client = connected(server.port(), protocol);
    client->sendText(start(protocol, "b", query("block")));
    // The stop may only be sent once the operation is really waiting, or the test would not show
    // that a running operation is interrupted.
    ASSERT_TRUE(harness::eventually([&] { return fake.waitingAtGate() == 1; }));
    // A stop for an id that is not running changes nothing: once a later operation has
    // been answered (so the stop has been read), the first one still waits.
    client->sendText(protocol == kModern ? R"({"type":"complete","id":"nobody"})" : R"({"type":"stop","id":"nobody"})");
    client->sendText(start(protocol, "q", query("quick")));
    EXPECT_EQ(client->readText(), frame(echo("quick"), "q", dataType(protocol)));
    EXPECT_EQ(client->readText(), complete("q"));
    EXPECT_EQ(fake.waitingAtGate(), 1);
    EXPECT_EQ(fake.sawCancellation.load(), 0);
    client->sendText(stop);
    // The cancelled operation gives up waiting and only completes.
    EXPECT_EQ(client->readText(), complete("b"));
    // Both counters are read without polling, so they must be up to date by the time the client
    // has the complete frame.
    EXPECT_EQ(fake.finishedBlocked.load(), 1);
    EXPECT_EQ(fake.sawCancellation.load(), 1);
    // The connection goes on.
    client->sendText(start(protocol, "b", query("again")));
    // The id "b" is free again after its complete, and the earlier stop must not carry over to the
    // new operation, which delivers its result as usual.
    EXPECT_EQ(client->readText(), frame(echo("again"), "b", dataType(protocol)));
    EXPECT_EQ(client->readText(), complete("b"));
  }
}

TEST_F(WebsocketTransportTest, CloseDuringARunningOperationSendsNothingAfterTheCloseFrame) {
  FakeExecutor& fake = server_.executor();
  auto client = connected(server_.port(), kLegacy);
  // Unlike "block", a "hold" operation does not leave the gate when it is cancelled. It stays on
  // the pool until the gate is opened, which keeps it running past the close.
  client->sendText(start(kLegacy, "slow", query("hold")));
  ASSERT_TRUE(harness::eventually([&] { return fake.waitingAtGate() == 1; }));
  client->sendText(R"({"type":"connection_terminate"})");
  ASSERT_NO_FATAL_FAILURE(expectCloseAndAnswer(*client, 1000, "terminated"));
  // The handler waits for the operation still on the pool.
  EXPECT_EQ(server_.active(), 1);
  // The gate must open after the check above, since the handler could otherwise be gone before it
  // was counted.
  fake.openGate();
  EXPECT_TRUE(harness::eventually([&] { return server_.active() == 0; }));
  // The operation has ended by now, so a result or a complete for "slow" would show up here if the
  // server still sent one.
  EXPECT_EQ(client->readUntilEnd(), std::vector<std::string>{});
  EXPECT_EQ(fake.sawCancellation.load(), 1);
}

// A client's close frame cancels the running operations before the server answers it and
// ends the connection: once the client sees the end, nothing waits on behalf of the session.
TEST_F(WebsocketTransportTest, AClientsCloseCancelsOperationsBeforeTheConnectionEnds) {
  FakeExecutor& fake = server_.executor();
  // The order of cancelling and answering is a matter of timing, so repeated rounds give a wrong
  // order more chances to show. The rounds share one server, so its counters keep growing.
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    auto client = connected(server_.port(), kModern);
    client->sendText(start(kModern, "wait", query("block")));
    ASSERT_TRUE(harness::eventually([&] { return fake.waitingAtGate() == 1; }));
    client->sendClose(1000);
    std::optional<Frame> answer;
    EXPECT_EQ(client->readUntilEnd(&answer), std::vector<std::string>{});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->closeCode(), 1000);
    // This count is read at once and not polled, because the cancellation must come before the end
    // of the connection. It equals the round number as each round cancels one operation. The
    // waiting count below may lag behind, since the thread still has to leave the gate.
    ASSERT_EQ(fake.cancelledAtGate.load(), round);
    ASSERT_TRUE(harness::eventually([&] { return fake.waitingAtGate() == 0; }));
  }
}

// A drain closes an idle session while its operation is still being prepared: the
// operation is not run afterwards, for nobody.
TEST_F(WebsocketTransportTest, AnOperationWhoseSessionClosedWhileItWasPreparedNeverRuns) {
  FakeExecutor& fake = server_.executor();
  auto client = connected(server_.port(), kModern);
  // This operation waits at the gate during its preparation, before it has begun to run, which
  // leaves a gap in which the session can be closed.
  client->sendText(start(kModern, "late", query("prepare slowly")));
  ASSERT_TRUE(harness::eventually([&] { return fake.waitingAtGate() == 1; }));
  server_.drain();
  ASSERT_NO_FATAL_FAILURE(expectCloseAndAnswer(*client, 1001, "going away"));
  // Opening the gate after the close handshake lets the preparation finish for a session that is
  // already closed, which is the moment when the operation might wrongly be started.
  fake.openGate();
  EXPECT_EQ(client->readUntilEnd(), std::vector<std::string>{});
  EXPECT_TRUE(harness::eventually([&] { return server_.active() == 0; }));
  // The handler has ended at this point, so the sum is final. Both counters are added because it
  // does not matter on which thread a run would have happened.
  EXPECT_EQ(fake.ranOnPool.load() + fake.ranOffPool.load(), 0) << "the operation ran after its session closed";
}

TEST_F(WebsocketTransportTest, ClientVanishingMidOperationEndsEveryTask) {
  FakeExecutor& fake = server_.executor();
  {
    auto client = connected(server_.port(), kModern);
    client->sendText(start(kModern, "1", query("block")));
    client->sendText(start(kModern, "2", query("slow too")));
    // Just one of the two operations waits at the gate, so 1 is the full count and the reset is
    // sure to hit a running operation.
    ASSERT_TRUE(harness::eventually([&] { return fake.waitingAtGate() == 1; }));
    client->reset();
  }
  // The reader sees the reset, cancels the blocked operation, which then ends, and with it
  // the handler.
  EXPECT_TRUE(harness::eventually([&] { return server_.active() == 0 && server_.served() == 1; }));
  EXPECT_EQ(fake.sawCancellation.load(), 1);
  expectServerHealthy();
}

TEST_F(WebsocketTransportTest, AFloodOfStartsIsAnsweredCompletelyAndInOrderPerOperation) {
  constexpr int kCount = 600;
  for (const std::string protocol : {kLegacy, kModern}) {
    SCOPED_TRACE(protocol);
    auto client = connected(server_.port(), protocol);
    // The frames are joined and sent in one go, so the server has many starts to read before the
    // client takes its first answer. Odd numbers ask for "slow" and even ones for "fast", which
    // mixes the two kinds throughout.
    std::string burst;
    for (int i = 0; i < kCount; ++i) {
      burst += WsClient::encodeFrame(kText, start(protocol, std::to_string(i), query(i % 2 ? "slow" : "fast")));
    }
    client->sendRaw(burst);
    std::set<std::string> data, completed;
    // Each of the 600 operations owes one result and one complete, so exactly 1200 frames are
    // read.
    for (int seen = 0; seen < 2 * kCount; ++seen) {
      std::string text = client->readText();
      std::smatch m;
      // Group 1 is the payload, which a complete frame lacks, group 2 the id and group 3 the type.
      // The raw string needs its own delimiter because the pattern itself contains a parenthesis
      // followed by a quote, which would end a plain one.
      ASSERT_TRUE(std::regex_match(text, m, std::regex(R"re(\{(?:"payload":(.*),)?"id":"(\d+)","type":"(\w+)"\})re")))
          << text;
      const std::string id = m[2];
      if (m[3] == dataType(protocol)) {
        // The parity of the id tells which query was sent, so a result delivered under another
        // operation's id is noticed whenever the two differ in kind.
        EXPECT_EQ(m[1], echo(std::stoi(id) % 2 ? "slow" : "fast"));
        EXPECT_TRUE(data.insert(id).second) << "data twice for " << id;
        // Order is checked within one id alone. Frames of different operations may be mixed in
        // whatever way they finish.
        EXPECT_EQ(completed.count(id), 0u) << "data after complete for " << id;
      } else {
        ASSERT_EQ(m[3], "complete");
        EXPECT_EQ(data.count(id), 1u) << "complete before data for " << id;
        EXPECT_TRUE(completed.insert(id).second) << "complete twice for " << id;
      }
    }
    // As duplicates were ruled out above, 600 distinct completes among 1200 frames leave 600
    // results, one for each id.
    EXPECT_EQ(completed.size(), static_cast<std::size_t>(kCount));
    // "graphql-transport-ws" has no terminate message: its clients close the socket.
    if (protocol == kModern) {
      client->sendClose(1000);
    } else {
      client->sendText(R"({"type":"connection_terminate"})");
    }
    std::optional<Frame> close;
    EXPECT_EQ(client->readUntilEnd(&close), std::vector<std::string>{});
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->closeCode(), 1000);
  }
}

TEST_F(WebsocketTransportTest, BinaryFragmentedAndEarlyFramesAreReadLikeTextOnes) {
  {
    WsClient client(server_.port());
    ASSERT_EQ(client.upgrade(kModern).status, 101);
    // The initialisation is sent as a binary frame and must be treated like text.
    client.sendFrame(kBinary, kInit);
    EXPECT_EQ(client.readText(), kAck);
    std::string message = start(kModern, "f", query("parts"));
    // The cut after ten characters falls inside the value of the type, after {"type":"s, so
    // neither part can be decoded alone. The last argument marks the frame as not final.
    client.sendFrame(kText, message.substr(0, 10), false);
    client.sendFrame(kPing, "control frames may come between the fragments");
    client.sendFrame(kContinuation, message.substr(10), true);
    // This is the pong of the WebSocket layer and not a JSON message. It has to come before the
    // result, because the ping was sent before the message was complete.
    std::optional<Frame> pong = client.readFrame();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->opcode, kPong);
    EXPECT_EQ(pong->payload, "control frames may come between the fragments");
    EXPECT_EQ(client.readText(), frame(echo("parts"), "f", "next"));
  }
  {
    // The first frames sent together with the upgrade request.
    WsClient client(server_.port());
    // These bytes may reach the server together with the request head. What it read beyond the
    // head must be handed on to the WebSocket reader, or the acknowledgement would never come.
    std::string early = WsClient::encodeFrame(kText, kInit) + WsClient::encodeFrame(kText, start(kLegacy, "e", query("early")));
    ASSERT_EQ(client.upgrade(kLegacy, {}, early).status, 101);
    EXPECT_EQ(client.readText(), kAck);
    EXPECT_EQ(client.readText(), kKeepAlive);
    EXPECT_EQ(client.readText(), frame(echo("early"), "e", "data"));
    EXPECT_EQ(client.readText(), complete("e"));
  }
}

TEST(WebsocketTransportSettings, OversizedMessagesFailTheConnectionWithCode1009) {
  transport::WebsocketSettings settings = TransportServer::testSettings();
  // The query text alone has 2000 characters, so the message is well above this limit, while the
  // initialisation stays far below it.
  settings.maxMessageBytes = 1024;
  TransportServer server(settings);
  auto client = connected(server.port(), kModern);
  client->sendText(start(kModern, "big", query(std::string(2000, 'x'))));
  std::optional<Frame> close;
  EXPECT_EQ(client->readUntilEnd(&close), std::vector<std::string>{});
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->closeCode(), 1009);
  // The message was refused for its size before an operation was prepared from it.
  EXPECT_EQ(server.executor().prepared.load(), 0);
  EXPECT_TRUE(harness::eventually([&] { return server.active() == 0; }));
}

// With one event loop and the one decoding thread held busy, a large message waits for its
// decoding off the loop while another session on the loop has its ping answered; once the
// thread is free, the large message's operation runs and answers.
TEST(WebsocketTransportSettings, ALargeMessageIsDecodedOffTheLoopWhileAnotherSessionIsServed) {
  // Declared first, the pool outlives the server, which is given a plain pointer to it. It also
  // outlives the promise: a promise destroyed without a value makes its future ready, so an early
  // return does not leave the thread waiting for ever.
  concurrency::WorkerPool decoder(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy{false};
  boost::asio::post(decoder.executor(), [&busy, released] {
    busy = true;
    released.wait();
  });
  // The pool's only thread must be occupied before the large message is sent, or the message could
  // be decoded straight away and the test would show nothing.
  ASSERT_TRUE(harness::eventually([&] { return busy.load(); }));
  transport::WebsocketSettings settings = TransportServer::testSettings();
  // The padding of 400 characters takes the large message over this threshold by itself. A ping
  // has 15 bytes and stays under it.
  settings.largeMessageBytes = 256;
  settings.decodePool = &decoder;
  TransportServer server(settings, 1);

  auto large = connected(server.port(), kModern);
  auto other = connected(server.port(), kModern);
  const std::string payload = R"({"query":"big","variables":{"pad":")" + std::string(400, 'x') + R"("}})";
  large->sendText(start(kModern, "big", payload));
  other->sendText(R"({"type":"ping"})");
  // With a single loop, this answer can only arrive if the loop is not waiting for the large
  // message.
  EXPECT_EQ(other->readText(), R"({"type":"pong"})");
  EXPECT_EQ(server.executor().prepared.load(), 0) << "the large message was decoded on the loop";

  // The thread is released only after the check that nothing was prepared. From here on the
  // decoding can proceed, and the session delivers its result.
  release.set_value();
  EXPECT_EQ(large->readText(), frame(echo("big"), "big", "next"));
  EXPECT_EQ(large->readText(), complete("big"));
  // Small messages stay on the loop and keep their order behind the large one.
  large->sendText(R"({"type":"ping"})");
  EXPECT_EQ(large->readText(), R"({"type":"pong"})");
  // The large message is the only operation in this test, since pings never reach the executor.
  EXPECT_EQ(server.executor().prepared.load(), 1);
}

// The fault in each row lies in the frames or their bytes, not in the JSON message, and ends an
// initialised connection with a close code and no text frame before it.
TEST_F(WebsocketTransportTest, FramesTheWebsocketLayerRefusesFailTheConnectionThere) {
  struct Case {
    std::string name;
    std::string bytes;     // sent after initialisation
    std::uint16_t code;    // the close frame's code
  };
  // The byte \xff cannot occur in UTF-8, hence 1007 where the other rows expect 1002. The unmasked
  // frame is written by hand: \x81 is a final text frame, and \x02 gives the length 2 with the
  // mask bit clear, though clients have to mask what they send.
  const std::vector<Case> cases = {
      {"text that is not UTF-8", WsClient::encodeFrame(kText, "{\"type\":\"\xff\"}"), 1007},
      {"an unknown opcode", WsClient::encodeFrame(0x3, "x"), 1002},
      {"a continuation without a start", WsClient::encodeFrame(kContinuation, "x"), 1002},
      {"an unmasked frame", std::string("\x81\x02{}", 4), 1002},
      {"a fragmented ping", WsClient::encodeFrame(kPing, "x", false), 1002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = connected(server_.port(), kModern);
    client->sendRaw(c.bytes);
    std::optional<Frame> close;
    EXPECT_EQ(client->readUntilEnd(&close), std::vector<std::string>{});
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->closeCode(), c.code);
  }
  EXPECT_TRUE(harness::eventually([&] { return server_.active() == 0; }));
  expectServerHealthy();
}

TEST_F(WebsocketTransportTest, DeclinesCompression) {
  WsClient client(server_.port());
  UpgradeAnswer answer = client.upgrade(kModern, {{"Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits"}});
  // The offer is turned down by leaving the field out of the answer, and the upgrade succeeds all
  // the same.
  EXPECT_EQ(answer.status, 101);
  EXPECT_FALSE(answer.header("Sec-WebSocket-Extensions").has_value());
}

TEST(WebsocketTransportSettings, TheServiceKeepsConnectionsAliveEveryTenSeconds) {
  // This looks at default settings because the other tests start from testSettings() and so would
  // not notice a changed default.
  EXPECT_EQ(transport::WebsocketSettings{}.keepAliveInterval, std::chrono::seconds(10));
}

TEST(WebsocketTransportSettings, KeepAlivesFollowTheIntervalUnderGraphqlWsOnly) {
  transport::WebsocketSettings settings = TransportServer::testSettings();
  settings.keepAliveInterval = std::chrono::milliseconds(40);
  TransportServer server(settings);
  // This connection is opened first, so it is there during both rounds of the loop and would
  // collect any keep-alive wrongly sent to it.
  auto modern = connected(server.port(), kModern);
  // The empty string asks for no subprotocol, and such a connection must receive keep-alives just
  // like a "graphql-ws" one.
  for (const std::string& protocol : {std::string(kLegacy), std::string()}) {
    SCOPED_TRACE("requested: " + protocol);
    auto legacy = connected(server.port(), protocol);  // its first keep-alive came with the ack
    // Three more after the first show that the keep-alive repeats and is not merely sent along
    // with the acknowledgement.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(legacy->readText(), kKeepAlive);
  }
  // The other connection was open all the while and got no keep-alive: the answer to a
  // ping is the first frame it sees.
  modern->sendText(R"({"type":"ping"})");
  EXPECT_EQ(modern->readText(), R"({"type":"pong"})");
}

TEST(WebsocketTransportSettings, ReadingPausesWhileTheOperationLimitIsReached) {
  transport::WebsocketSettings settings = TransportServer::testSettings();
  // Two blocked operations fill this limit, so the third start below has to wait although its
  // query would be answered quickly.
  settings.maxRunningOperations = 2;
  TransportServer server(settings);
  FakeExecutor& fake = server.executor();
  auto client = connected(server.port(), kModern);
  client->sendText(start(kModern, "1", query("block")));
  client->sendText(start(kModern, "2", query("block")));
  client->sendText(start(kModern, "3", query("quick")));
  ASSERT_TRUE(harness::eventually([&] { return fake.waitingAtGate() == 2; }));
  // Two operations run; the third start waits unread until one of them ends.
  EXPECT_EQ(fake.prepared.load(), 2);
  fake.openGate();
  // The operations may finish in any order, so the frames are compared without regard to it. A
  // multiset, unlike a set, still shows a frame that was sent twice.
  std::multiset<std::string> frames;
  // Three operations with one result and one complete each make six frames.
  for (int i = 0; i < 6; ++i) frames.insert(client->readText());
  EXPECT_EQ(frames, (std::multiset<std::string>{frame(echo("block"), "1", "next"), complete("1"),
                                                frame(echo("block"), "2", "next"), complete("2"),
                                                frame(echo("quick"), "3", "next"), complete("3")}));
  // The third start was held back and not dropped: it is prepared once a place is free.
  EXPECT_EQ(fake.prepared.load(), 3);
}

}  // namespace
}  // namespace ws_test
