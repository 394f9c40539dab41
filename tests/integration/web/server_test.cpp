// The HTTP server in-process, over real loopback sockets.
#include "pkg/web/server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "integration/harness/http_client.h"
#include "integration/harness/service_process.h"
#include "integration/web/running_server.h"
#include "pkg/log/log.h"
#include "support/log_capture.h"

namespace {

using harness::HttpClient;

using testing_support::LogCapture;

using web_test::RunningServer;

// Echoes what it saw: method, target, decoded path, body, and one header.
web::Handler echoHandler() {
  return [](web::ResponseWriter& w, web::Request& r) -> boost::asio::awaitable<void> {
    // readBody gives back the bytes that arrived as well as the error, so a broken body still
    // shows its good part. The limit is 1 MiB.
    auto [body, err] = co_await r.readBody(1 << 20);
    w.header().set("Content-Type", "text/plain");
    // Without X-Probe the text ends in "] ", hence the trailing space in many expectations. An
    // error adds its own leading space, which makes two before "error:".
    std::string text = r.method + " " + r.target + " " + r.path + " [" + body + "] " +
                       std::string(r.headers.get("X-Probe")) + (err ? " error:" + err.message() : "");
    co_await w.write(text);
  };
}

TEST(WebServer, ServesKeepAliveRequestsOneAfterAnother) {
  RunningServer server(echoHandler());
  HttpClient client(server.port());
  for (int i = 0; i < 3; ++i) {
    auto r = client.request("POST", "/a%20b?x=1", {{"X-Probe", std::to_string(i)}}, "body");
    EXPECT_EQ(r.status, 200);
    // The target keeps its escape and query as sent, while the path is decoded and has no query:
    // "/a%20b?x=1" becomes "/a b". The index in X-Probe ties each answer to its own request.
    EXPECT_EQ(r.body, "POST /a%20b?x=1 /a b [body] " + std::to_string(i));
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_TRUE(r.header("Date").has_value());
  }
}

TEST(WebServer, ReadsChunkedAndPipelinedRequests) {
  RunningServer server(echoHandler());
  HttpClient client(server.port());
  // Chunks of 3 and 2 bytes join to "abcde", and the zero chunk with its blank line ends the body.
  // The GET sits in the same send, so the server must keep the bytes it read past the first
  // request.
  client.sendRaw(
      "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
      "GET /second HTTP/1.1\r\nHost: x\r\n\r\n");
  auto first = client.readResponse();
  auto second = client.readResponse();
  EXPECT_EQ(first.body, "POST /c /c [abcde] ");
  EXPECT_EQ(second.body, "GET /second /second [] ");
}

TEST(WebServer, AnswersContinueBeforeTheBodyIsRead) {
  RunningServer server(echoHandler());
  HttpClient client(server.port());
  // The five body bytes are held back until the interim answer arrives. A server that waited for
  // the body first would leave both sides waiting.
  client.sendRaw("POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  auto interim = client.readResponse(false, false);
  EXPECT_EQ(interim.status, 100);
  client.sendRaw("hello");
  EXPECT_EQ(client.readResponse().body, "POST /e /e [hello] ");
}

TEST(WebServer, SkipsUnreadBodiesToKeepTheConnection) {
  // The handler never calls readBody, so the 10000 bytes of the first POST are still unread when
  // it returns. Left on the connection, they would be taken for the head of the next request.
  RunningServer server([](web::ResponseWriter& w, web::Request&) -> boost::asio::awaitable<void> {
    co_await w.write("ignored the body");
  });
  HttpClient client(server.port());
  auto r1 = client.request("POST", "/x", {}, std::string(10000, 'a'));
  auto r2 = client.request("GET", "/y");
  EXPECT_EQ(r1.body, "ignored the body");
  EXPECT_EQ(r2.body, "ignored the body");
}

TEST(WebServer, StreamsLargeBodiesChunked) {
  std::string big(300000, 'z');
  // The handler makes 300 writes of 1000 bytes and declares no length, so the answer has to go out
  // chunked. It holds big by reference, which works because big is declared before the server and
  // so outlives it.
  RunningServer server([&big](web::ResponseWriter& w, web::Request&) -> boost::asio::awaitable<void> {
    for (size_t off = 0; off < big.size(); off += 1000) co_await w.write(std::string_view(big).substr(off, 1000));
  });
  HttpClient client(server.port());
  auto r = client.request("GET", "/big");
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(r.body, big);
  auto again = client.request("GET", "/big");  // still usable afterwards
  EXPECT_EQ(again.body.size(), big.size());
}

TEST(WebServer, HeadRequestsGetNoBody) {
  RunningServer server([](web::ResponseWriter& w, web::Request&) -> boost::asio::awaitable<void> {
    // The handler writes its body for HEAD as well; the server has to drop those bytes and keep
    // the header. If they were sent, the GET that follows on this connection would read "hello"
    // where its status line belongs.
    w.header().set("Content-Length", "5");
    co_await w.write("hello");
  });
  HttpClient client(server.port());
  auto r = client.request("HEAD", "/h");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), "5");
  auto next = client.request("GET", "/h");  // no stray body bytes in between
  EXPECT_EQ(next.body, "hello");
}

TEST(WebServer, HeadAnswersCarryTheLengthAGetWould) {
  RunningServer server([](web::ResponseWriter& w, web::Request&) -> boost::asio::awaitable<void> {
    // No length is set here, so the 12 expected for HEAD has to come from counting the bytes
    // written.
    co_await w.write("twelve bytes");
  });
  HttpClient client(server.port());
  auto head = client.request("HEAD", "/");
  EXPECT_EQ(head.header("Content-Length"), "12");
  EXPECT_EQ(client.request("GET", "/").body, "twelve bytes");
}

TEST(WebServer, KeepsToTheDeclaredContentLength) {
  RunningServer server([](web::ResponseWriter& w, web::Request& r) -> boost::asio::awaitable<void> {
    w.header().set("Content-Length", "10");
    // Both answers declare 10 bytes. "/long" writes 15 and must be cut to the first 10, while
    // "/short" writes 5 and leaves the client 5 short.
    co_await w.write(r.path == "/short" ? "12345" : "123456789012345");
  });
  {
    HttpClient client(server.port());
    auto r = client.request("GET", "/long");
    EXPECT_EQ(r.body, "1234567890");
    EXPECT_EQ(client.request("GET", "/long").body, "1234567890");  // nothing stray in between
  }
  {
    // A fresh client, because the short answer cannot be completed and its connection is of no
    // further use.
    HttpClient client(server.port());
    client.sendRaw("GET /short HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_THROW(client.readResponse(), std::runtime_error);  // ends inside the body
  }
}

// One request sent byte for byte and the answer it must get; name labels the case in a failure
// message.
struct BadRequestCase {
  std::string name;
  std::string bytes;
  int status;
  std::string body;
};

TEST(WebServer, RejectsMalformedRequestsAndCloses) {
  RunningServer server(echoHandler());
  // The first five cases break the request's syntax or leave out Host and get 400. The last is
  // well formed but its 1100000-byte value passes 1 MiB (1048576), so it gets 431.
  const std::vector<BadRequestCase> cases = {
      {"garbage request line", "HELLO\r\n\r\n", 400, "400 Bad Request"},
      {"invalid percent-escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, "400 Bad Request"},
      {"truncated escape", "GET /a% HTTP/1.1\r\nHost: x\r\n\r\n", 400, "400 Bad Request"},
      {"missing Host", "GET / HTTP/1.1\r\n\r\n", 400, "400 Bad Request"},
      {"bad header line", "GET / HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", 400, "400 Bad Request"},
      {"headers over 1 MiB", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1100000, 'a') + "\r\n\r\n",
       431, "431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own connection, since the server closes it after the rejection.
    HttpClient client(server.port());
    client.sendRaw(c.bytes);
    auto r = client.readResponse();
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) EXPECT_EQ(r.body, c.body);
    EXPECT_TRUE(client.closedByServer());
  }
  // The server keeps serving others.
  EXPECT_EQ(harness::fetch(server.port(), "GET", "/ok").status, 200);
}

TEST(WebServer, ABrokenBodyReachesTheHandlerAsAnErrorAndClosesTheConnection) {
  RunningServer server(echoHandler());
  HttpClient client(server.port());
  // The first chunk is sound and delivers "abc"; "zz" is not a hexadecimal chunk size, so the body
  // breaks after those three bytes.
  client.sendRaw("POST /b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n");
  auto r = client.readResponse();
  // rfind with position 0 tests for a prefix, which leaves the wording of the error open.
  EXPECT_EQ(r.body.rfind("POST /b /b [abc]  error:", 0), 0u) << r.body;
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(client.closedByServer());
}

// A body cut short by the client's end of stream: the handler sees the error and the
// server, draining what is left of the body, must not wait for more after the end.
TEST(WebServer, ABodyCutShortByTheClientsEndIsAnsweredAndTheConnectionCloses) {
  RunningServer server(echoHandler());
  // How the data and the end of stream reach the server depends on timing, so one pass could miss
  // a hang. The first failed assertion ends the loop.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(server.port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval bound{30, 0};  // a bound for a failing run, not a wait
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    // The head, part of the body and the end of the stream arrive together.
    const std::string request = "PUT /u HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\nabc";
    // Three of the seven declared bytes are sent. The shutdown below then ends the sending side
    // alone, so the answer can still be read. MSG_NOSIGNAL turns a closed peer into an error
    // return instead of a SIGPIPE that would kill the test process.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    // errno is saved before close() can overwrite it. A clean end gives n == 0 and no error; a
    // receive timeout gives -1 and fails the assertion below.
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    ASSERT_EQ(readError, 0) << "attempt " << attempt << ": the server neither closed nor answered; got ["
                            << answer << "]";
    EXPECT_NE(answer.find("PUT /u /u [abc]  error:unexpected EOF"), std::string::npos) << answer;
  }
}

TEST(WebServer, AcceptsOneHeaderValueLongerThan64KiB) {
  RunningServer server(echoHandler());
  HttpClient client(server.port());
  // 200000 bytes is beyond 65536 yet well under the 1 MiB at which the rejection test expects 431.
  std::string value(200000, 'v');
  auto r = client.request("GET", "/long", {{"X-Probe", value}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "GET /long /long [] " + value);
}

TEST(WebServer, AFaultEndsOnlyItsConnectionAndIsLogged) {
  // Declared before the server, so the capture is still in place while the server shuts down and
  // joins its thread.
  LogCapture log;
  RunningServer server([](web::ResponseWriter& w, web::Request& r) -> boost::asio::awaitable<void> {
    // The exception leaves the handler before anything is written, so the client sees the
    // connection close without an answer.
    if (r.path == "/fault") throw std::runtime_error("boom");
    co_await w.write("fine");
  });
  HttpClient client(server.port());
  client.sendRaw("GET /fault HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(client.closedByServer());
  EXPECT_EQ(harness::fetch(server.port(), "GET", "/other").body, "fine");
  std::string text = log.text();
  // The match stops at the colon because the client's port differs from run to run.
  EXPECT_NE(text.find("http: panic serving 127.0.0.1:"), std::string::npos) << text;
  EXPECT_NE(text.find(": boom\n"), std::string::npos) << text;
}

TEST(WebServer, HttpOneZeroClosesUnlessAskedToKeepAlive) {
  RunningServer server(echoHandler());
  {
    HttpClient client(server.port());
    // No Host header is sent: HTTP/1.0 does not require one, whereas the same omission in HTTP/1.1
    // is answered with 400.
    client.sendRaw("GET /a HTTP/1.0\r\n\r\n");
    auto r = client.readResponse();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(client.closedByServer());
  }
  {
    HttpClient client(server.port());
    client.sendRaw("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto r = client.readResponse();
    EXPECT_EQ(r.header("Connection"), "keep-alive");
    // An answer to this second request shows that the connection really stayed open, beyond what
    // the header promised.
    client.sendRaw("GET /b HTTP/1.0\r\n\r\n");
    EXPECT_EQ(client.readResponse().body, "GET /b /b [] ");
  }
}

TEST(WebServer, AHandlerCanTakeTheConnectionOver) {
  RunningServer server([](web::ResponseWriter& w, web::Request& r) -> boost::asio::awaitable<void> {
    if (r.path != "/take") {
      co_await w.write("plain");
      co_return;
    }
    web::HijackedConnection* conn = w.hijack();
    if (conn == nullptr) co_return;
    EXPECT_EQ(w.hijack(), nullptr);  // only once
    // Echo the bytes that followed the request head, then a line of our own.
    std::string early(static_cast<const char*>(conn->buffer.data().data()), conn->buffer.size());
    std::string reply = "raw:" + early + "\n";
    // reply lives in the coroutine's frame, so it stays valid until the awaited write finishes.
    co_await boost::asio::async_write(conn->socket, boost::asio::buffer(reply), boost::asio::use_awaitable);
  });
  HttpClient client(server.port());
  client.sendRaw("GET /take HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string rest = client.readUntilClosed();
  EXPECT_EQ(rest, "raw:\n");  // the handler's own bytes, and no HTTP answer after them
  EXPECT_EQ(harness::fetch(server.port(), "GET", "/plain").body, "plain");
}

TEST(WebServer, ListeningOnAPortInUseFails) {
  RunningServer first(echoHandler());
  web::Server second(echoHandler());
  // This runs on the test's own thread and relies on listenAndServe returning when the bind fails;
  // a successful bind would block the test here.
  errors::Error err = second.listenAndServe(std::to_string(first.port()));
  EXPECT_EQ(err.message(), "listen tcp :" + std::to_string(first.port()) + ": bind: address already in use");
  // 99999 is above 65535, the highest TCP port. The name below is not a number, so it is looked up
  // as a service instead and fails with a different message.
  EXPECT_EQ(web::Server(echoHandler()).listenAndServe("99999").message(),
            "listen tcp: address 99999: invalid port");
  EXPECT_EQ(web::Server(echoHandler()).listenAndServe("nosuchservice").message(),
            "listen tcp: lookup tcp/nosuchservice: unknown port");
}

}  // namespace
