// Work that takes long stays off the event loop: with one loop (IO_THREADS=1), a large
// document that is not cached, and a large JSON body, are parsed and validated elsewhere,
// and small requests on the same loop are answered meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "endpoint_fixture.h"
#include "integration/harness/http_client.h"
#include "integration/harness/raw_socket.h"

namespace endpoint_test {
namespace {

// A client connection that sends each write at once (no Nagle delay: a last byte sent on
// its own would otherwise wait for the acknowledgement of the bytes before it).
class EagerConnection {
 public:
  explicit EagerConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    if (fd_ < 0 || ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("cannot connect");
    }
  }
  ~EagerConnection() { ::close(fd_); }
  int localPort() const {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
  }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Everything until the server closes the connection.
  std::string readAll() {
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fd_;
};

class OffLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::testDbServer()) GTEST_SKIP() << testing_support::kNoTestDbReason;
    std::string whyNot;
    live_ = LiveService::start(whyNot, {{"IO_THREADS", "1"}});
    ASSERT_TRUE(live_) << whyNot;
  }

  // Sends `body` as a JSON POST, its last byte apart so that the service starts on it only
  // then, and pings with `{__typename}` GETs one after another on another connection until
  // its answer arrives. Gives the number of pings answered before it (at most kEnough).
  int pingsAnsweredWhilePending(const std::string& body, std::string& slowAnswer) {
    EagerConnection slow(live_->port());
    harness::HttpClient ping(live_->port());
    const std::string target = "/query?query=%7B__typename%7D";
    EXPECT_EQ(ping.request("GET", target).body, R"({"data":{"__typename":"Query"}})");  // now cached
    slow.send("POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() - 1));
    // Once the service holds all of it but the last byte, that byte starts its work.
    const int service = live_->port();
    const int client = slow.localPort();
    EXPECT_TRUE(harness::eventually([&] { return harness::serviceReadEverything(service, client); }, std::chrono::seconds(60)));
    std::atomic<bool> answered{false};
    slow.send(body.substr(body.size() - 1));
    std::thread reader([&] {
      slowAnswer = slow.readAll();
      answered = true;
    });
    int before = 0;
    while (before < kEnough) {
      harness::HttpResponse pong = ping.request("GET", target);
      EXPECT_EQ(pong.body, R"({"data":{"__typename":"Query"}})");
      if (answered) break;  // this ping may have waited for the slow request
      ++before;
    }
    reader.join();
    return before;
  }

  // A loop that held the slow request would let a ping through only before it began, at
  // most once: more than that were answered while it was being worked on.
  static constexpr int kEnough = 5;

  std::unique_ptr<LiveService> live_;
};

TEST_F(OffLoopTest, SmallRequestsAreAnsweredWhileLargeInputIsPrepared) {
  // A document of many fragments that all give one response name: their fields are
  // compared with each other, which takes the validator a while.
  auto document = [](int fragments) {
    std::string q = "{";
    std::string definitions;
    for (int i = 0; i < fragments; ++i) {
      q += " ...F" + std::to_string(i);
      definitions += " fragment F" + std::to_string(i) + " on Query { x: __typename }";
    }
    return q + " }" + definitions;
  };
  // A variables object of many keys, in a body past the large-body size.
  auto manyVariables = [] {
    std::string v = "{";
    for (int i = 0; i < 300000; ++i) v += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":\"value\"";
    return v + "}";
  };
  struct Case {
    std::string name;
    std::string body;
    std::string statusLine;
    std::string answerHolds;
  };
  const Case cases[] = {
      {"large document", requestBody(document(5000)), "HTTP/1.1 200 ", R"({"data":{"x":"Query"}})"},
      {"large body", "{\"query\":\"query($k0: String!) { __type(name: $k0) { name } }\",\"variables\":" + manyVariables() + "}",
       "HTTP/1.1 200 ", R"({"data":{"__type":null}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string slow;
    EXPECT_EQ(pingsAnsweredWhilePending(c.body, slow), kEnough);
    EXPECT_TRUE(slow.starts_with(c.statusLine)) << slow.substr(0, 300);
    EXPECT_NE(slow.find(c.answerHolds), std::string::npos) << slow.substr(0, 300);
  }
}

}  // namespace
}  // namespace endpoint_test
