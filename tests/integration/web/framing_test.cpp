// Request framing: a body is read by its Transfer-Encoding only when that is a lone
// "chunked", never by a Content-Length beside a Transfer-Encoding; every other shape is
// refused before anything of it reaches a handler, and the connection closes, so that no
// body can carry a second request past the server.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "integration/harness/http_client.h"
#include "integration/web/running_server.h"

namespace {

using harness::HttpClient;
using web_test::RunningServer;

// Echoes the body and notes every path it is given.
class Recorder {
 public:
  web::Handler handler() {
    return [this](web::ResponseWriter& w, web::Request& r) -> boost::asio::awaitable<void> {
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(r.path);
      }
      auto [body, err] = co_await r.readBody(1 << 20);
      // Built apart: g++ 12 mishandles temporaries inside a co_await expression.
      const std::string text = "[" + body + "]" + (err ? " error:" + err.message() : "");
      co_await w.write(text);
    };
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// A chunked body "hello" whose bytes, read any other way, hold a second request.
const std::string kChunkedHello = "5\r\nhello\r\n0\r\n\r\n";
const std::string kSmuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";

struct FramingCase {
  std::string name;
  std::string fields;  // between the request line and the blank line
  std::string body;
};

TEST(WebFraming, RefusesEveryTransferEncodingButALoneChunkedWith400AndCloses) {
  Recorder recorder;
  RunningServer server(recorder.handler());
  const std::string cl = "Content-Length: " + std::to_string(kSmuggled.size()) + "\r\n";
  const std::vector<FramingCase> cases = {
      {"unknown coding with a length", "Transfer-Encoding: xchunked\r\n" + cl, kSmuggled},
      {"unknown coding alone", "Transfer-Encoding: xchunked\r\n", kSmuggled},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", kChunkedHello + kSmuggled},
      {"a coding this server cannot decode before chunked", "Transfer-Encoding: gzip, chunked\r\n",
       kChunkedHello + kSmuggled},
      {"gzip alone", "Transfer-Encoding: gzip\r\n" + cl, kSmuggled},
      {"identity", "Transfer-Encoding: identity\r\n" + cl, kSmuggled},
      {"chunked twice in one field", "Transfer-Encoding: chunked, chunked\r\n", kChunkedHello + kSmuggled},
      {"chunked in two fields", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
       kChunkedHello + kSmuggled},
      {"chunked then another field", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
       kChunkedHello + kSmuggled},
      {"another field then chunked", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       kChunkedHello + kSmuggled},
      {"chunked with a length after it", "Transfer-Encoding: chunked\r\n" + cl, kChunkedHello + kSmuggled},
      {"chunked with a length before it", cl + "Transfer-Encoding: chunked\r\n", kChunkedHello + kSmuggled},
      {"chunked with a parameter", "Transfer-Encoding: chunked;x=1\r\n", kChunkedHello + kSmuggled},
      {"empty value", "Transfer-Encoding: \r\n" + cl, kSmuggled},
      {"only commas", "Transfer-Encoding: , ,\r\n" + cl, kSmuggled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.clear();
    HttpClient client(server.port());
    client.sendRaw("POST /framed HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n" + c.body);
    auto r = client.readResponse();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "400 Bad Request");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(recorder.paths(), std::vector<std::string>{}) << "nothing of a refused request reaches a handler";
  }
}

TEST(WebFraming, RefusesTransferEncodingInAnHttp10Request) {
  Recorder recorder;
  RunningServer server(recorder.handler());
  HttpClient client(server.port());
  client.sendRaw("POST /old HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + kChunkedHello + kSmuggled);
  auto r = client.readResponse();
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(client.closedByServer());
  EXPECT_TRUE(recorder.paths().empty());
}

TEST(WebFraming, ReadsALoneChunkedCodingInAnySpellingAndKeepsTheConnection) {
  Recorder recorder;
  RunningServer server(recorder.handler());
  for (const std::string value : {"chunked", "Chunked", "CHUNKED", " chunked ", "chunked,", ", chunked"}) {
    SCOPED_TRACE("Transfer-Encoding: [" + value + "]");
    recorder.clear();
    HttpClient client(server.port());
    client.sendRaw("POST /framed HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:" + value + "\r\n\r\n" + kChunkedHello +
                   kSmuggled);
    auto first = client.readResponse();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "[hello]");
    // What followed the body is the next request, read as one.
    auto second = client.readResponse();
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(recorder.paths(), (std::vector<std::string>{"/framed", "/smuggled"}));
  }
}

}  // namespace
