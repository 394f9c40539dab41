// WebSocket operations through the GraphQL endpoint itself: the endpoint chooses the
// transport, and operations are prepared by the endpoint's shared preparation (caches,
// persisted queries, codes) and executed by its executable schema, over loopback. The
// executable layer is the endpoint tests' hand-written one.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/post.hpp>

#include "integration/harness/http_client.h"
#include "integration/harness/service_process.h"
#include "integration/websocket/ws_client.h"
#include "pkg/web/server.h"
#include "support/log_capture.h"
#include "transport/graphql_server.h"
#include "transport/websocket_server_executor.h"
#include "transport/websocket_transport.h"
#include "unit/transport/fake_schema.h"

namespace ws_test {
namespace {

const std::string kInit = R"({"type":"connection_init"})";

// Runs the endpoint in process, with HTTP and WebSocket on one loopback port. A WebSocket
// operation goes from server_ through graphql_ to websocket_, whose executor_ hands it back to
// graphql_, so both transports share one schema, one preparation and one pool.
class EndpointServer {
 public:
  explicit EndpointServer(bool fixedHello = false)
      : pool_(4),
        graphql_(schema_, transport::GraphqlServerOptions{.pool = &pool_}),
        executor_(graphql_),
        websocket_(executor_),
        port_(harness::freePort()),
        server_(
            [this](web::ResponseWriter& w, web::Request& r) -> boost::asio::awaitable<void> {
              // The child context lives in this coroutine's frame, so it stays valid until serve
              // has finished. Its value is where the "ws-user" expected from `{ whoami }` comes
              // from.
              context::Context child(*r.ctx, &endpoint_test::kUserKey, std::string("ws-user"));
              r.ctx = &child;
              co_await graphql_.serve(w, r);
            },
            web::ServerOptions{2, 1 << 20}) {
    // Set before the server thread starts, so that no request can run against the schema with the
    // other setting.
    schema_.fixedHello = fixedHello;
    // The executor needs graphql_ first, and graphql_ needs the transport built on that executor,
    // so the circle is closed here, after construction and before the port is opened.
    graphql_.setWebSocketTransport(websocket_.handler());
    thread_ = std::thread([this] { server_.listenAndServe(std::to_string(port_)); });
    // A refused connection makes the client's constructor throw, which counts as "not yet"; the
    // tests can then connect without retrying.
    harness::eventually([this] {
      try {
        harness::HttpClient probe(port_);
        return true;
      } catch (...) {
        return false;
      }
    });
  }
  ~EndpointServer() {
    // The order matters: listenAndServe has to be told to end before join can return, and the
    // thread has to be joined before the members it uses are destroyed.
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  const endpoint_test::FakeSchema& schema() const { return schema_; }
  // Answers false for every thread until notePoolThreads has run.
  bool isPoolThread(std::thread::id id) const { return poolThreads_.count(id) > 0; }
  // The threads of the worker pool, found by running a task on each: every task holds its
  // thread until all four have started, and the test goes on once all four have ended.
  void notePoolThreads() {
    // The tasks use these locals by reference, so the function must not return while one of them
    // still waits; that is why it waits for `left` and not just for `arrived`.
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    int left = 0;
    // The count must match the size given to pool_. A held thread cannot take a second task, so
    // four tasks land on four different threads; with fewer threads than tasks, `arrived` would
    // never reach 4.
    for (int i = 0; i < 4; ++i) {
      boost::asio::post(pool_.executor(), [&] {
        std::unique_lock lock(mu);
        // The set has no locking of its own; mu covers the insertions, which come from several
        // threads.
        poolThreads_.insert(std::this_thread::get_id());
        ++arrived;
        cv.notify_all();
        // Waiting releases mu, which lets the other tasks get in to count themselves. The tasks
        // and the caller wait on the same condition variable for different conditions, hence
        // notify_all.
        cv.wait(lock, [&] { return arrived == 4; });
        ++left;
        cv.notify_all();
      });
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return left == 4; });
  }
  const transport::GraphqlServer& graphql() const { return graphql_; }

  // The "errors" member (the array) of the HTTP POST answer for `body`, as JSON text.
  std::string httpErrors(const std::string& body) {
    harness::HttpResponse r = harness::fetch(port_, "POST", "/", {{"Content-Type", "application/json"}}, body);
    // Searched from the back, so that the same text inside an error message is not taken for the
    // end of the array.
    std::size_t end = r.body.rfind(",\"data\":null}");
    EXPECT_EQ(r.body.rfind("{\"errors\":", 0), 0u) << r.body;
    EXPECT_NE(end, std::string::npos) << r.body;
    // 10 is the length of `{"errors":`. For `{"errors":[{"message":"m"}],"data":null}` end is 27,
    // and the 17 characters from position 10 are `[{"message":"m"}]`.
    return r.body.substr(10, end - 10);
  }

 private:
  // The declaration order is the construction order: each of the members down to websocket_ that
  // refers to another comes after it, and destruction runs the other way round.
  concurrency::WorkerPool pool_;
  endpoint_test::FakeSchema schema_;
  transport::GraphqlServer graphql_;
  transport::GraphqlServerWebsocketExecutor executor_;
  transport::WebsocketTransport websocket_;
  int port_;
  web::Server server_;
  std::thread thread_;
  std::set<std::thread::id> poolThreads_;
};

// What differs between the subprotocols in these tests: the name offered in the upgrade, the
// client's message type that starts an operation, and the server's type for a response.
struct Protocol {
  std::string name;
  std::string start;
  std::string data;
};
// Tests also pick entries by index, so the order counts: 0 is "graphql-ws", 1 is
// "graphql-transport-ws".
const Protocol kProtocols[] = {{"graphql-ws", "start", "data"}, {"graphql-transport-ws", "subscribe", "next"}};

// Returns a connection that is past its handshake, with nothing left to read: an unread
// acknowledgement or keep-alive would be taken for the first operation's answer. A refused upgrade
// throws, which ends the calling test.
std::unique_ptr<WsClient> open(int port, const Protocol& p) {
  auto c = std::make_unique<WsClient>(port);
  if (c->upgrade(p.name).status != 101) throw std::runtime_error("upgrade refused");
  c->sendText(kInit);
  c->readText();                                 // connection_ack
  if (p.name == "graphql-ws") c->readText();     // the first keep-alive
  return c;
}

// Both id and payload are pasted in unescaped, so the id must need no JSON escaping and the
// payload must be complete JSON. With kProtocols[1], id "a" and `{"query":"{ hello }"}` the frame
// is `{"type":"subscribe","id":"a","payload":{"query":"{ hello }"}}`.
std::string startFrame(const Protocol& p, const std::string& id, const std::string& payload) {
  return R"({"type":")" + p.start + R"(","id":")" + id + R"(","payload":)" + payload + "}";
}
// Frames are compared as text, so the key order payload, id, type is part of what the tests
// expect.
std::string answer(const std::string& payload, const std::string& id, const std::string& type) {
  return R"({"payload":)" + payload + R"(,"id":")" + id + R"(","type":")" + type + R"("})";
}
std::string completeFrame(const std::string& id) { return R"({"id":")" + id + R"(","type":"complete"})"; }

struct OperationCase {
  std::string payload;
  std::string type;      // "DATA" for the subprotocol's data type, or "error"
  std::string response;  // the payload; "HTTP" takes the errors of the same request over HTTP POST
};

TEST(WebsocketThroughTheEndpoint, PreparesAndRunsOperationsAsTheHttpTransportsDo) {
  EndpointServer server;
  testing_support::LogCapture log;
  const std::vector<OperationCase> cases = {
      {R"({"query":"{ hello(name: \"ws\") }"})", "DATA", R"({"data":{"hello":"hello ws"}})"},
      {R"({"query":"query Q($n: String) { hello(name: $n) }","variables":{"n":"var"}})", "DATA",
       R"({"data":{"hello":"hello var"}})"},
      {R"({"query":"{ whoami }"})", "DATA", R"({"data":{"whoami":"ws-user"}})"},
      {R"({"query":"mutation { bump }"})", "DATA", R"({"data":{"bump":1}})"},
      {R"({"query":"{ slow }"})", "DATA", R"({"data":{"slow":"slept"}})"},
      {R"({"query":"{ fails }"})", "DATA", R"({"errors":[{"message":"it failed","path":["fails"]}],"data":{"fails":null}})"},
      {R"({"query":"{ execFails }"})", "DATA",
       R"({"errors":[{"message":"exec refused","path":["execFails"]}],"data":null})"},
      {R"({"query":"{ boom }"})", "error", R"([{"message":"internal system error"}])"},
      {R"({"query":"{"})", "error", "HTTP"},
      {R"({"query":"{ nope }"})", "error", "HTTP"},
      {R"({"query":""})", "error", "HTTP"},
      {R"({"query":"query A { hello } query B { hello }"})", "error", "HTTP"},
      {R"({"query":"query Q($n: String!) { hello(name: $n) }"})", "error", "HTTP"},
      {R"({"query":"{ hello }","operationName":"Missing"})", "error", "HTTP"},
      {R"({"extensions":{"persistedQuery":{"version":2,"sha256Hash":"x"}}})", "DATA",
       R"({"errors":[{"message":"unsupported APQ version"}],"data":null})"},
      {R"({"extensions":{"persistedQuery":{"version":1,"sha256Hash":"abc"}}})", "DATA",
       R"({"errors":[{"message":"PersistedQueryNotFound","extensions":{"code":"PERSISTED_QUERY_NOT_FOUND"}}],"data":null})"},
  };
  for (const Protocol& p : kProtocols) {
    // One connection carries all the cases under the same id. That works because each operation is
    // read to its end before the next starts, and it also shows that a failed operation leaves the
    // connection usable.
    auto client = open(server.port(), p);
    for (const OperationCase& c : cases) {
      SCOPED_TRACE(p.name + " " + c.payload);
      // For "HTTP" the expectation is fetched from the same server at run time: the test requires
      // both transports to agree and does not fix the wording of the errors.
      std::string expected = c.response == "HTTP" ? server.httpErrors(c.payload) : c.response;
      client->sendText(startFrame(p, "op", c.payload));
      EXPECT_EQ(client->readText(), answer(expected, "op", c.type == "DATA" ? p.data : c.type));
      // Under "graphql-transport-ws" an error ends the operation: no complete follows, and
      // one that did would be read in place of the next case's answer.
      if (c.type != "error" || p.name == "graphql-ws") {
        EXPECT_EQ(client->readText(), completeFrame("op"));
      }
    }
  }
  // The client was only told "internal system error" for `{ boom }`; the fault's own text has to
  // be in the log.
  EXPECT_NE(log.text().find("kaboom"), std::string::npos);
  // An operation that may block runs on the endpoint's pool, the others on the I/O thread.
  auto client = open(server.port(), kProtocols[1]);
  for (const auto& [field, onPool] : {std::pair{"slow", true}, std::pair{"hello", false}}) {
    client->sendText(startFrame(kProtocols[1], field, R"({"query":"{ )" + std::string(field) + R"( }"})"));
    client->readText();
    // Reading the complete first makes sure that the operation has ended, so that seen() below
    // tells of this operation and not of the one before.
    EXPECT_EQ(client->readText(), completeFrame(field));
    EXPECT_EQ(server.schema().seen().pool != nullptr, onPool) << field;
  }
}

// One runner for every transport: the same operation gives the same response over HTTP and
// over both WebSocket subprotocols, computed in the same place.
TEST(WebsocketThroughTheEndpoint, OneRunnerForEveryTransportAndEveryPlace) {
  EndpointServer server;
  // Has to come before the first request, as the isPoolThread checks below rely on the threads
  // noted here.
  server.notePoolThreads();
  enum class Place { kEventLoop, kFiber, kWorkerPool };
  struct Case {
    std::string field;
    Place place;
    std::string response;
  };
  const Case cases[] = {
      {"hello", Place::kEventLoop, R"({"data":{"hello":"hello world"}})"},
      {"onFiber", Place::kFiber, R"({"data":{"onFiber":"in a fiber"}})"},
      {"slow", Place::kWorkerPool, R"({"data":{"slow":"slept"}})"},
  };
  enum class Via { kHttpGet, kHttpPost, kGraphqlWs, kGraphqlTransportWs };
  for (const Case& c : cases) {
    for (Via via : {Via::kHttpGet, Via::kHttpPost, Via::kGraphqlWs, Via::kGraphqlTransportWs}) {
      SCOPED_TRACE(c.field + " via " + std::to_string(static_cast<int>(via)));
      const std::string payload = R"({"query":"{ )" + c.field + R"( }"})";
      std::string body;
      if (via == Via::kHttpGet) {
        // %7B and %7D are the braces: for "hello" the query parameter decodes to `{hello}`.
        body = harness::fetch(server.port(), "GET", "/query?query=%7B" + c.field + "%7D").body;
      } else if (via == Via::kHttpPost) {
        body = harness::fetch(server.port(), "POST", "/", {{"Content-Type", "application/json"}}, payload).body;
      } else {
        const Protocol& p = kProtocols[via == Via::kGraphqlWs ? 0 : 1];
        auto client = open(server.port(), p);
        client->sendText(startFrame(p, "1", payload));
        const std::string frame = client->readText();
        EXPECT_EQ(client->readText(), completeFrame("1"));
        const std::string head = R"({"payload":)";
        const std::string tail = R"(,"id":"1","type":")" + p.data + R"("})";
        // The cut below relies on both ends being there, so a mismatch stops the test instead of
        // letting the length wrap around. What remains between head and tail is the bare response,
        // comparable with an HTTP body.
        ASSERT_TRUE(frame.starts_with(head) && frame.ends_with(tail)) << frame;
        body = frame.substr(head.size(), frame.size() - head.size() - tail.size());
      }
      EXPECT_EQ(body, c.response);
      // Requests run one at a time and this one has been answered, so the record is that of the
      // request just made.
      const endpoint_test::Seen seen = server.schema().seen();
      EXPECT_EQ(seen.handlerInFiber, c.place == Place::kFiber);
      EXPECT_EQ(server.isPoolThread(seen.handlerThread), c.place == Place::kWorkerPool);
      EXPECT_EQ(seen.pool != nullptr, c.place == Place::kWorkerPool) << "concurrent fields follow the operation";
    }
  }
}

// A fixed operation's answer is kept once, whichever transport asked first, and every
// transport then gets it without running the operation again.
TEST(WebsocketThroughTheEndpoint, FixedAnswersAreKeptForEveryTransport) {
  EndpointServer server(true);
  const std::string hello = R"({"data":{"hello":"hello world"}})";
  auto client = open(server.port(), kProtocols[1]);
  client->sendText(startFrame(kProtocols[1], "a", R"({"query":"{ hello }"})"));
  EXPECT_EQ(client->readText(), answer(hello, "a", "next"));
  EXPECT_EQ(client->readText(), completeFrame("a"));
  // Taken after the first run has completed, so that run is included; from here on the number must
  // not move.
  const int handled = server.schema().handlerCalls.load();
  EXPECT_EQ(harness::fetch(server.port(), "POST", "/", {{"Content-Type", "application/json"}}, R"({"query":"{ hello }"})").body,
            hello);
  // New connections and another id: the kept response has to be wrapped in a frame for the
  // operation that asks, with its own id and the subprotocol's own type.
  for (const Protocol& p : kProtocols) {
    auto other = open(server.port(), p);
    other->sendText(startFrame(p, "b", R"({"query":"{ hello }"})"));
    EXPECT_EQ(other->readText(), answer(hello, "b", p.data));
    EXPECT_EQ(other->readText(), completeFrame("b"));
  }
  EXPECT_EQ(server.schema().handlerCalls.load(), handled) << "the kept answer was given";
}

TEST(WebsocketThroughTheEndpoint, SharesTheCachesWithHttp) {
  EndpointServer server;
  // The backslashes stay in the string because it is pasted into a JSON string. The hash below is
  // taken over the unescaped text, which is what the server has after decoding the JSON.
  const std::string query = "{ hello(name: \\\"cached\\\") }";
  const std::string hash = graph::runtime::sha256Hex("{ hello(name: \"cached\") }");
  const std::string persisted = R"({"persistedQuery":{"version":1,"sha256Hash":")" + hash + R"("}})";
  // Stored over HTTP, used over WebSocket.
  harness::HttpResponse stored = harness::fetch(server.port(), "POST", "/", {{"Content-Type", "application/json"}},
                                                R"({"query":")" + query + R"(","extensions":)" + persisted + "}");
  EXPECT_EQ(stored.body, R"({"data":{"hello":"hello cached"}})");
  // Read after the HTTP request, whose own parse is thus already counted.
  std::uint64_t parses = server.graphql().preparer().counters().parses;
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    auto client = open(server.port(), p);
    // Only the hash is sent, without a query, so the answer can only come from the text stored
    // over HTTP.
    client->sendText(startFrame(p, "h", R"({"extensions":)" + persisted + "}"));
    EXPECT_EQ(client->readText(), answer(R"({"data":{"hello":"hello cached"}})", "h", p.data));
    EXPECT_EQ(client->readText(), completeFrame("h"));
  }
  EXPECT_EQ(server.graphql().preparer().counters().parses, parses);  // the query cache answered
}

TEST(WebsocketThroughTheEndpoint, TheEndpointSendsEveryUpgradeToTheTransport) {
  EndpointServer server;
  testing_support::LogCapture log;
  WsClient client(server.port());
  // Everything about this handshake fits a WebSocket upgrade except the method, so the 405 is for
  // the POST. The body is `{}`, matching the Content-Length of 2.
  UpgradeAnswer refused = client.rawRequest(
      "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
      std::string(kSampleKey) + "\r\n\r\n{}");
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.body, "Method Not Allowed\n{\"errors\":[{\"message\":\"unable to upgrade\"}],\"data\":null}");
  // An Upgrade header naming another protocol is still the WebSocket transport's.
  WsClient other(server.port());
  UpgradeAnswer h2c = other.rawRequest("GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n");
  EXPECT_EQ(h2c.status, 400);
  EXPECT_EQ(h2c.body, "Bad Request\n{\"errors\":[{\"message\":\"unable to upgrade\"}],\"data\":null}");
  // One line for each of the two refusals, and nothing else logged.
  EXPECT_EQ(log.lines().size(), 2u);
}

}  // namespace
}  // namespace ws_test
