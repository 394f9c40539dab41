// What one client may hold of the server, in-process over loopback with short limits: the
// time to send a head, a body, to take an answer, to sit idle between requests; the cap on
// open connections with its eviction of the longest-waiting one; and the drain.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "integration/harness/http_client.h"
#include "integration/harness/raw_socket.h"
#include "integration/web/running_server.h"
#include "pkg/web/client_gone.h"
#include "support/log_capture.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using harness::HttpClient;
using harness::RawSocket;
using web_test::RunningServer;

// Drives a server inside the test process with clients that stall, trickle, refuse to read, fill
// the connection cap or leave. In the timeout tests one limit is short and the others are 60 s, so
// an early close can only come from the limit under test; since() then checks the elapsed time
// against a lower and a loose upper bound. Handlers run on the server's loops and hand their
// findings to the test through promises. The cap tests follow the server's connection count, and
// the drain tests use a gate to hold a request in flight.
std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// All four parameters have the same type, so swapped arguments would compile. The order is head,
// keep-alive, body, send: withLimits(60s, 300ms, 60s, 60s) shortens the keep-alive limit.
web::ServerOptions withLimits(std::chrono::milliseconds header, std::chrono::milliseconds keepAlive,
                              std::chrono::milliseconds body, std::chrono::milliseconds send) {
  web::ServerOptions options = web_test::twoLoops();
  options.headerTimeout = header;
  options.keepAliveTimeout = keepAlive;
  options.bodyTimeout = body;
  options.sendTimeout = send;
  return options;
}

// Echoes the body, or the error that ended reading it.
web::Handler echoBody() {
  return [](web::ResponseWriter& w, web::Request& r) -> asio::awaitable<void> {
    // Accepts up to 1 << 20 = 1,048,576 bytes. On an error the answer carries the error text in
    // place of whatever part of the body had arrived.
    auto [body, err] = co_await r.readBody(1 << 20);
    // Built apart: g++ 12 mishandles temporaries inside a co_await expression.
    const std::string text = err ? "error:" + err.message() : "[" + body + "]";
    co_await w.write(text);
  };
}

// Waits until the server has no connection open (the start-up probe's included).
void waitForNoConnections(RunningServer& server) {
  // The cap tests count places, so a start-up probe still open would take one of them and could
  // change which connection is closed.
  ASSERT_TRUE(harness::eventually([&] { return server.server().openConnections() == 0; }))
      << server.server().openConnections();
}

TEST(WebLimits, AHeadTrickledByteByByteIsAnswered408AfterTheLimitWhileOthersAreServed) {
  RunningServer server(echoBody(), withLimits(400ms, 60s, 60s, 60s));
  RawSocket slow(server.port());
  ASSERT_TRUE(slow.connected());
  const auto start = Clock::now();
  // Carries the answer from the trickling thread, so the test can wait for it with a deadline.
  std::promise<std::optional<std::string>> slowAnswer;
  std::thread trickler([&] {
    const std::string head = "GET /slow HTTP/1.1\r\nHost: x\r\n";
    // One byte every 20 ms, forever, until the server answers or closes.
    for (std::size_t i = 0;; ++i) {
      // Serves as the 20 ms pause between bytes and as the check for an answer.
      if (slow.readable(20ms)) break;
      // The 29 bytes of the head take about 580 ms, longer than the 400 ms limit. After them come
      // X bytes, so the blank line that would complete the head never arrives.
      if (!slow.send(std::string(1, i < head.size() ? head[i] : 'X'))) break;
    }
    slowAnswer.set_value(slow.readUntilClosed(5s));
  });
  // Meanwhile other clients are served, each at once.
  for (int i = 0; i < 5; ++i) {
    // Each request must succeed while the slow head is still pending, so one slow client does not
    // hold up the rest.
    HttpClient other(server.port());
    auto r = other.request("POST", "/fast", {}, "ping");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[ping]");
  }
  std::future<std::optional<std::string>> answer = slowAnswer.get_future();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  trickler.join();
  const auto took = since(start);
  std::optional<std::string> text = answer.get();
  ASSERT_TRUE(text.has_value());
  // The head had begun, so the client is told 408. A connection that sent nothing gets no answer
  // at all, as the next test shows.
  EXPECT_EQ(text->rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << *text;
  // The limit covers the head as a whole. If each byte restarted it, the 20 ms pauses would never
  // reach 400 ms.
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3000ms);
}

// With no byte received there is no request to answer, so the close comes without a 408.
TEST(WebLimits, AConnectionThatSendsNothingIsClosedSilentlyAfterTheHeadLimit) {
  RunningServer server(echoBody(), withLimits(300ms, 60s, 60s, 60s));
  RawSocket silent(server.port());
  const auto start = Clock::now();
  std::optional<std::string> rest = silent.readUntilClosed(10s);
  ASSERT_TRUE(rest.has_value()) << "still open after 10 s";
  EXPECT_EQ(*rest, "");
  EXPECT_GE(since(start), 300ms);
  EXPECT_LT(since(start), 3000ms);
}

TEST(WebLimits, AnIdleKeepAliveConnectionIsClosedAfterItsLimitAndNotBefore) {
  // A head limit far longer than the keep-alive limit: only the latter can close it.
  RunningServer server(echoBody(), withLimits(60s, 300ms, 60s, 60s));
  RawSocket client(server.port());
  ASSERT_TRUE(client.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Waits for the answer without taking it; its text is still there for readUntilClosed below.
  ASSERT_TRUE(client.readable(5s));
  const auto answered = Clock::now();
  std::optional<std::string> rest = client.readUntilClosed(10s);
  ASSERT_TRUE(rest.has_value()) << "still open after 10 s";
  EXPECT_EQ(rest->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *rest;
  // The server starts its idle time when it has answered, slightly before the client notices, so
  // the client may measure a little less than 300 ms. The 50 ms allow for that.
  EXPECT_GE(since(answered), 300ms - 50ms);
  EXPECT_LT(since(answered), 3000ms);
}

TEST(WebLimits, AStalledBodyEndsTheRequestAndTheConnectionAfterItsLimit) {
  RunningServer server(echoBody(), withLimits(60s, 60s, 300ms, 60s));
  RawSocket client(server.port());
  // Announces 100 bytes and sends 10, so the handler's readBody waits for 90 that never come.
  ASSERT_TRUE(client.send("POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789"));
  const auto start = Clock::now();
  std::optional<std::string> text = client.readUntilClosed(10s);
  ASSERT_TRUE(text.has_value()) << "still open after 10 s";
  // The connection cannot be reused: the rest of the body could still arrive and would be read as
  // a new request.
  EXPECT_NE(text->find("Connection: close\r\n"), std::string::npos) << *text;
  // The time-out reaches the handler as an error from readBody, and the handler can still write
  // its answer.
  EXPECT_NE(text->find("error:http: request body read timed out"), std::string::npos) << *text;
  EXPECT_GE(since(start), 300ms);
  EXPECT_LT(since(start), 3000ms);
}

TEST(WebLimits, ABodyThatKeepsArrivingIsReadWhateverItsTotalTime) {
  RunningServer server(echoBody(), withLimits(60s, 60s, 500ms, 60s));
  RawSocket client(server.port());
  std::string body;
  // Each piece, such as "piece3;", is 7 bytes long, 70 in all, which is why the sending loop below
  // advances by 7.
  for (int i = 0; i < 10; ++i) body += "piece" + std::to_string(i) + ";";
  // Asks for the connection to be closed, because the 60 s keep-alive limit would otherwise
  // outlast the 10 s that readUntilClosed waits.
  ASSERT_TRUE(client.send("POST /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n"));
  // Ten pieces 100 ms apart: a second in all, twice the limit, but never a pause of it.
  for (std::size_t off = 0; off < body.size(); off += 7) {
    // Pauses 100 ms and also notices an early answer or close, either of which would make the
    // socket readable.
    ASSERT_FALSE(client.readable(100ms)) << "the server gave up on a body that was arriving";
    ASSERT_TRUE(client.send(body.substr(off, 7)));
  }
  std::optional<std::string> text = client.readUntilClosed(10s);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("[" + body + "]"), std::string::npos) << *text;
}

TEST(WebLimits, AnAnswerTheClientDoesNotTakeIsAbandonedAfterTheSendLimit) {
  std::promise<std::string> writeError;
  // Setting a promise twice throws, so the exchange lets just the first report through.
  std::atomic<bool> reported{false};
  RunningServer server(
      [&](web::ResponseWriter& w, web::Request& r) -> asio::awaitable<void> {
        if (r.path != "/flood") {
          co_await w.write("small");
          co_return;
        }
        const std::string piece(64 * 1024, 'f');
        for (int i = 0; i < 1024; ++i) {  // 64 MiB: more than loopback buffers hold
          // Once the client's and server's buffers are full this write waits. After 300 ms without
          // progress it must return an error, which ends the loop.
          if (errors::Error err = co_await w.write(piece)) {
            if (!reported.exchange(true)) writeError.set_value(err.message());
            co_return;
          }
        }
        if (!reported.exchange(true)) writeError.set_value("all written");
      },
      withLimits(60s, 60s, 60s, 300ms));
  // Stays open to the end of the test, so that the write fails because the client does not read,
  // not because it has left.
  RawSocket reader(server.port());
  ASSERT_TRUE(reader.send("GET /flood HTTP/1.1\r\nHost: x\r\n\r\n"));  // and never reads
  std::future<std::string> result = writeError.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the write was never given up";
  // The wording of the error is left open; what counts is that the write did not run to its end.
  EXPECT_NE(result.get(), "all written");
  // Giving up one answer must leave the server able to serve others.
  EXPECT_EQ(harness::fetch(server.port(), "GET", "/other").body, "small");
}

// Changes just the cap, so the time limits stay as twoLoops() sets them.
web::ServerOptions capped(std::size_t cap) {
  web::ServerOptions options = web_test::twoLoops();
  options.maxConnections = cap;
  return options;
}

TEST(WebLimits, KeepAliveConnectionsFillingTheCapLetANewClientInAtOnceClosingOne) {
  RunningServer server(echoBody(), capped(4));
  waitForNoConnections(server);
  std::vector<std::unique_ptr<RawSocket>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawSocket>(server.port()));
    ASSERT_TRUE(idle.back()->send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Reading the answer shows that the request is finished and the connection idle. It also
    // empties the socket, so that later "readable" can only mean "closed".
    std::string answer = idle.back()->readSome(5s);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  }
  const auto start = Clock::now();
  // The cap of 4 is already full, so this fifth connection is served only if an idle one is closed
  // for it.
  auto r = harness::fetch(server.port(), "POST", "/new", {}, "hello");
  EXPECT_EQ(r.body, "[hello]");
  EXPECT_LT(since(start), 1000ms);
  // One of them made room (the one the server saw idle longest); the others stay open.
  auto closedCount = [&] {
    int n = 0;
    // A socket closed by the peer counts as readable, and the answers have been read already.
    for (auto& c : idle) n += c->readable(0ms) ? 1 : 0;
    return n;
  };
  // The client may see the close a little later than the new answer, so wait for the first one and
  // only then check that there is no second.
  ASSERT_TRUE(harness::eventually([&] { return closedCount() >= 1; }, 5s));
  EXPECT_EQ(closedCount(), 1);
  for (auto& c : idle) {
    // An empty read confirms a closed connection instead of stray bytes.
    if (c->readable(0ms)) EXPECT_EQ(c->readSome(1s), "");
  }
}

TEST(WebLimits, SilentSocketsFillingTheCapLetANewClientInClosingTheOldest) {
  RunningServer server(echoBody(), capped(4));
  waitForNoConnections(server);
  std::vector<std::unique_ptr<RawSocket>> silent;
  // Opened one after the other, so index 0 is the one that has waited longest.
  for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<RawSocket>(server.port()));
  for (std::size_t round = 0; round < 3; ++round) {
    // The server must have counted all four, or the new client would find a free place and nothing
    // would be closed.
    ASSERT_TRUE(harness::eventually([&] { return server.server().openConnections() == 4; }));
    const auto start = Clock::now();
    auto r = harness::fetch(server.port(), "POST", "/new", {}, "hello");
    EXPECT_EQ(r.body, "[hello]");
    EXPECT_LT(since(start), 1000ms);
    // The oldest silent socket gave way.
    std::optional<std::string> rest = silent[round]->readUntilClosed(5s);
    ASSERT_TRUE(rest.has_value()) << "round " << round;
    EXPECT_EQ(*rest, "");
    // Once the server has seen the new client leave, one more fills the cap again.
    ASSERT_TRUE(harness::eventually([&] { return server.server().openConnections() == 3; }));
    // Round 0 closes socket 0, the new client leaves and the count drops to 3; this socket then
    // makes it 4 again, with socket 1 now the oldest.
    silent.push_back(std::make_unique<RawSocket>(server.port()));
  }
  // After three rounds there are seven sockets: 0 to 2 were closed, and 3 to 6 must still be open.
  for (std::size_t i = 3; i < silent.size(); ++i) EXPECT_FALSE(silent[i]->readable(0ms)) << i;
}

// A handler that takes its connection over and holds it until the client leaves.
asio::awaitable<void> holdSession(web::ResponseWriter& w) {
  // Hijacking can fail and then returns null; the handler ends without holding anything.
  web::HijackedConnection* conn = w.hijack();
  if (conn == nullptr) co_return;
  // as_tuple returns errors as values instead of throwing them. A failed write is not examined
  // here, since the read loop below meets the broken connection anyway.
  co_await asio::async_write(conn->socket, asio::buffer(std::string_view("session\n")),
                             asio::as_tuple(asio::use_awaitable));
  char byte;
  for (;;) {
    // Bytes from the client are discarded. An error, including the end of the stream when the
    // client leaves, ends the session.
    auto [ec, n] = co_await conn->socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

TEST(WebLimits, SessionsCountTowardTheCapAndAreNeverEvicted) {
  RunningServer server(
      [](web::ResponseWriter& w, web::Request& r) -> asio::awaitable<void> {
        if (r.path == "/session") {
          co_await holdSession(w);
        } else {
          co_await w.write("plain");
        }
      },
      capped(2));
  waitForNoConnections(server);
  std::vector<std::unique_ptr<RawSocket>> sessions;
  for (int i = 0; i < 2; ++i) {
    sessions.push_back(std::make_unique<RawSocket>(server.port()));
    ASSERT_TRUE(sessions.back()->send("GET /session HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The arriving text proves that the handler has taken the connection over. Until then it would
    // count as an ordinary connection.
    ASSERT_TRUE(sessions.back()->readable(5s));
  }
  // Nothing can make room: the newcomer is closed without an answer.
  RawSocket refused(server.port());
  // The result is ignored on purpose: the server may close this socket before or while the request
  // is sent.
  refused.send("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n");
  std::optional<std::string> rest = refused.readUntilClosed(5s);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, "");
  // No value means that the connection was still open after 200 ms, which is what a session must
  // be.
  for (auto& s : sessions) EXPECT_FALSE(s->readUntilClosed(200ms).has_value()) << "a session was closed";
  // A session that ends frees its place.
  sessions[0].reset();
  ASSERT_TRUE(harness::eventually([&] { return server.server().openConnections() == 1; }));
  EXPECT_EQ(harness::fetch(server.port(), "GET", "/plain").body, "plain");
}

// Holds handlers until opened; tells when one is waiting.
class Gate {
 public:
  // Allows one waiting handler per gate: there is a single timer pointer, and setting reached_ a
  // second time would throw. Once the gate is open it returns at once.
  asio::awaitable<void> pass() {
    auto ex = co_await asio::this_coro::executor;
    // With the latest possible expiry the timer does not fire by itself; a cancel is what wakes
    // the handler.
    asio::steady_timer timer(ex, asio::steady_timer::time_point::max());
    {
      // Checking open_ and storing the timer under one lock leaves no gap: either open() ran first
      // and is seen here, or it finds the timer to cancel.
      std::lock_guard lock(mutex_);
      if (open_) co_return;
      timer_ = &timer;
      executor_ = ex;
    }
    reached_.set_value();
    // The cancel arrives as an error code in the tuple and is ignored, since it is the normal way
    // out.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  bool reached(std::chrono::milliseconds deadline) { return reachedFuture_.wait_for(deadline) == std::future_status::ready; }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    // Called from the test's thread, while the timer belongs to the handler's loop. A timer must
    // not be used from two threads at once, so the cancel is posted to the handler's executor.
    if (timer_ != nullptr) asio::post(executor_, [t = timer_] { t->cancel(); });
  }

 private:
  std::mutex mutex_;
  bool open_ = false;
  // Points at the local timer in pass(); null until a handler waits.
  asio::steady_timer* timer_ = nullptr;
  asio::any_io_executor executor_;
  std::promise<void> reached_;
  // Must stay below reached_: members are initialised in order of declaration, and this one is
  // made from that promise.
  std::future<void> reachedFuture_ = reached_.get_future();
};

TEST(WebDrain, FinishesTheRequestInFlightClosesIdleConnectionsAndRefusesNewOnes) {
  testing_support::LogCapture log;
  Gate gate;
  web::ServerOptions options = web_test::twoLoops();
  // Far longer than the test needs, so the drain ends because the request finishes and not because
  // time runs out.
  options.drainTimeout = 20s;
  RunningServer server(
      [&](web::ResponseWriter& w, web::Request& r) -> asio::awaitable<void> {
        if (r.path == "/slow") co_await gate.pass();
        const std::string text = "answer of " + r.path;
        co_await w.write(text);
      },
      options);
  HttpClient idle(server.port());
  ASSERT_EQ(idle.request("GET", "/first").body, "answer of /first");
  HttpClient busy(server.port());
  busy.sendRaw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  // Draining before the handler has started would test a different case, so wait until the request
  // is held.
  ASSERT_TRUE(gate.reached(5s));

  // Returns without waiting for the drain to finish; the test could not open the gate below
  // otherwise.
  server.server().drain();
  ASSERT_TRUE(harness::eventually([&] { return log.text().find("http: draining: ") != std::string::npos; }));
  EXPECT_EQ(idle.readUntilClosed(), "") << "an idle connection is closed at once";
  EXPECT_THROW(HttpClient refused(server.port()), std::runtime_error) << "the listener is closed";
  // A wait of 0 ms just asks whether the server has ended.
  EXPECT_FALSE(server.waitForEnd(0ms).has_value()) << "the request in flight is waited for";

  gate.open();
  auto answer = busy.readResponse();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "answer of /slow");
  // The client did not ask for this. The draining server announces that the connection will not be
  // reused.
  EXPECT_EQ(answer.header("Connection"), "close");
  EXPECT_TRUE(busy.closedByServer());
  std::optional<errors::Error> ended = server.waitForEnd(10s);
  ASSERT_TRUE(ended.has_value());
  // An error that tests false means that the server ended normally.
  EXPECT_FALSE(*ended) << ended->message();
  EXPECT_NE(log.text().find("http: drained: every connection closed after "), std::string::npos) << log.text();
}

TEST(WebDrain, EndsAtItsTimeLimitWhenARequestDoesNotFinish) {
  testing_support::LogCapture log;
  Gate gate;
  web::ServerOptions options = web_test::twoLoops();
  // The gate stays shut past this limit, so the request cannot finish in time.
  options.drainTimeout = 300ms;
  RunningServer server(
      [&](web::ResponseWriter& w, web::Request&) -> asio::awaitable<void> {
        co_await gate.pass();
        co_await w.write("late");
      },
      options);
  HttpClient stuck(server.port());
  stuck.sendRaw("GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(gate.reached(5s));
  const auto start = Clock::now();
  server.server().drain();
  std::optional<errors::Error> ended = server.waitForEnd(10s);
  ASSERT_TRUE(ended.has_value());
  // Running into the time limit still counts as a normal end; only the log tells the two outcomes
  // apart.
  EXPECT_FALSE(*ended);
  EXPECT_GE(since(start), 300ms);
  // 300 ms is printed in seconds with three decimals, and the one connection is the stuck
  // request's.
  EXPECT_NE(log.text().find("http: drain time limit of 0.300s passed with 1 connections open"), std::string::npos)
      << log.text();
  gate.open();
}

}  // namespace

namespace {

TEST(WebClientGone, IsMarkedOnTheRequestContextWhenTheClientLeavesDuringItsHandler) {
  std::promise<bool> atStart;
  std::promise<bool> noticed;
  RunningServer server([&](web::ResponseWriter& w, web::Request& r) -> asio::awaitable<void> {
    // Taken while the client is surely connected, to show that the mark is not set from the
    // beginning.
    atStart.set_value(web::clientGone(*r.ctx));
    // Waits, as work on the client's behalf would, until the client is seen gone.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Bounds the wait, so that the handler reports false instead of hanging if the mark never
    // appears.
    const auto until = Clock::now() + 10s;
    while (!web::clientGone(*r.ctx) && Clock::now() < until) {
      // Waiting on a timer gives the loop back between checks; a busy loop would occupy the thread
      // that may have to notice the close.
      timer.expires_after(5ms);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    noticed.set_value(web::clientGone(*r.ctx));
    co_await w.write("too late");
  });
  auto client = std::make_unique<RawSocket>(server.port());
  ASSERT_TRUE(client->send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::future<bool> started = atStart.get_future();
  // The client may leave only after the handler has made its first check.
  ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(started.get()) << "a client still there is not gone";
  const auto left = Clock::now();
  client.reset();
  std::future<bool> seen = noticed.get_future();
  // Waits longer than the handler's own 10 s, so a missed mark arrives as false instead of a
  // time-out here.
  ASSERT_EQ(seen.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(seen.get());
  EXPECT_LT(since(left), 5000ms);
  // A context that belongs to no request is never marked by this client's leaving.
  EXPECT_FALSE(web::clientGone(context::background()));
}

}  // namespace
