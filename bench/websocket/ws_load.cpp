// Load generator for the GraphQL endpoint: C concurrent connections, each running N
// operations one after another, over WebSocket ("graphql-transport-ws" or "graphql-ws") or
// over HTTP POST with keep-alive for comparison. It checks every answer (exactly one
// result and one completion per operation id, the expected text in the result) and prints
// operations per second and the latency percentiles.
//
//   ws_load --port P --mode graphql-transport-ws|graphql-ws|http [--connections 200]
//           [--ops 100] [--threads 4] [--payload JSON] [--expect TEXT]
//   ws_load --port P --mode abrupt [--connections 1000]
//       opens the connections (upgrade, init, one operation sent) and resets each at once
//
// Prints one line of figures; exits non-zero when an operation was lost, duplicated or
// answered wrongly.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Turns the command line into Options, starts one coroutine per connection and reduces the shared
// Tally to a line of figures and an exit code. main resolves the address once, deals the
// connections out to the event loops in turn and runs each loop on a thread of its own, so a
// connection stays on one thread. Clients collect latencies privately and merge them under Tally's
// mutex when they finish, while the outcome counters are atomic. The coroutines hold Options and
// Tally by reference, so main has to join every thread before it reads the results or returns.
struct Options {
  std::string host = "127.0.0.1";
  std::string port;
  std::string mode = "graphql-transport-ws";
  int connections = 200;
  int ops = 100;
  int threads = 4;
  // Inserted into the WebSocket messages as it stands and sent unchanged as the HTTP body, so a
  // replacement must itself be valid JSON.
  std::string payload =
      R"({"query":"query { queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: \"C1\", CurrentLatitude: \"-6.175392\", )"
      R"(CurrentLongitude: \"106.827153\") { status message selfie max_distance current_distance unit } }"})";
  // Searched for as plain text, so spacing and quoting must match the server's output exactly.
  std::string expect = R"("status":"OK")";
};

// In the WebSocket and HTTP modes each operation ends up in exactly one of the four outcome
// counters, so together they add up to connections times ops.
struct Tally {
  std::mutex mu;
  std::vector<double> latenciesMs;
  std::atomic<long> ok{0};
  std::atomic<long> lost{0};        // completed without a result
  std::atomic<long> duplicated{0};  // more than one result
  std::atomic<long> wrong{0};       // an error, an unexpected id or text, a failed connection
  std::atomic<int> connectionsDone{0};
};

// Finds the value by text search instead of parsing, which keeps the client cheap. It expects
// compact JSON with no space after the colon and takes the last match, so a "type" inside a
// payload that comes earlier is passed over. The 8 is the length of "type":" with its quotes; a
// frame without the key gives an empty string.
std::string typeOf(const std::string& frame) {
  auto at = frame.rfind("\"type\":\"");
  if (at == std::string::npos) return "";
  auto end = frame.find('"', at + 8);
  return frame.substr(at + 8, end - at - 8);
}

// Works like typeOf with a six-character key. Only string ids are found, which suits the decimal
// strings sent here; frames without an id give "" and so never match an operation.
std::string idOf(const std::string& frame) {
  auto at = frame.rfind("\"id\":\"");
  if (at == std::string::npos) return "";
  auto end = frame.find('"', at + 6);
  return frame.substr(at + 6, end - at - 6);
}

// Endpoints come by value because the coroutine is suspended while connecting and needs its own
// copy. The two protocols share one flow and differ in the names of the start and result messages
// and in how the connection ends.
asio::awaitable<void> websocketClient(const Options& o, tcp::resolver::results_type endpoints, Tally& tally) {
  const bool legacy = o.mode == "graphql-ws";
  const std::string start = legacy ? "start" : "subscribe";
  const std::string data = legacy ? "data" : "next";
  std::vector<double> mine;
  mine.reserve(static_cast<std::size_t>(o.ops));
  try {
    websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
    // Without this, Nagle's algorithm could hold back small frames and add its delay to the
    // latencies.
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    // The mode string doubles as the subprotocol name offered in the upgrade request, so it has to
    // be set before the handshake.
    ws.set_option(websocket::stream_base::decorator(
        [&o](websocket::request_type& req) { req.set(http::field::sec_websocket_protocol, o.mode); }));
    co_await ws.async_handshake(o.host, "/query", asio::use_awaitable);
    ws.text(true);
    // The temporary string lives until the whole co_await expression is done, so the buffer stays
    // valid during the write.
    co_await ws.async_write(asio::buffer(std::string(R"({"type":"connection_init"})")), asio::use_awaitable);
    beast::flat_buffer buffer;
    for (;;) {  // the acknowledgement (keep-alives may come along)
      // Reads append to the buffer; without clearing it, the text examined would still contain
      // earlier frames.
      buffer.clear();
      co_await ws.async_read(buffer, asio::use_awaitable);
      if (typeOf(beast::buffers_to_string(buffer.data())) == "connection_ack") break;
    }
    for (int i = 0; i < o.ops; ++i) {
      std::string id = std::to_string(i);
      // For the eighth operation this gives {"type":"subscribe","id":"7","payload":...}, or
      // "start" as the type in the older protocol.
      std::string message = R"({"type":")" + start + R"(","id":")" + id + R"(","payload":)" + o.payload + "}";
      auto t0 = Clock::now();
      co_await ws.async_write(asio::buffer(message), asio::use_awaitable);
      int results = 0;
      bool good = true;
      // Reads until this operation's own completion arrives, so operations on one connection never
      // overlap and a second result sent before the completion is still counted.
      for (;;) {
        buffer.clear();
        co_await ws.async_read(buffer, asio::use_awaitable);
        std::string frame = beast::buffers_to_string(buffer.data());
        std::string type = typeOf(frame);
        // Keep-alive frames carry no id, so they must be skipped before the id check or they would
        // mark the operation as wrong.
        if (type == "ka") continue;
        if (idOf(frame) != id) {
          good = false;
          continue;
        }
        if (type == data) {
          ++results;
          if (frame.find(o.expect) == std::string::npos) good = false;
        } else if (type == "complete") {
          break;
        } else {
          good = false;
        }
      }
      // The time runs from just before the write to the completion message, not to the first
      // result, and is kept for bad answers too.
      mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      // The order decides which fault is reported: two results, one with unexpected text, count as
      // duplicated and not also as wrong.
      if (results == 0) {
        tally.lost.fetch_add(1);
      } else if (results > 1) {
        tally.duplicated.fetch_add(1);
      } else if (!good) {
        tally.wrong.fetch_add(1);
      } else {
        tally.ok.fetch_add(1);
      }
    }
    // In the newer protocol the client starts the closing handshake. In the older one it sends
    // connection_terminate and waits for the server to close.
    if (!legacy) {
      co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
    } else {
      co_await ws.async_write(asio::buffer(std::string(R"({"type":"connection_terminate"})")), asio::use_awaitable);
      beast::error_code ec;
      buffer.clear();
      // The read is expected to fail when the server closes; sending the error to ec keeps that
      // normal ending out of the catch block.
      co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));  // ends with the close
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "connection failed: %s\n", e.what());
    // Every finished operation has one entry in mine, so this counts the rest. With 100 ops and a
    // failure during the 41st, 60 are added; a failure while closing adds 0.
    tally.wrong.fetch_add(o.ops - static_cast<long>(mine.size()));
  }
  {
    // Merging once per connection keeps the lock out of the measured operations.
    std::lock_guard lock(tally.mu);
    tally.latenciesMs.insert(tally.latenciesMs.end(), mine.begin(), mine.end());
  }
  tally.connectionsDone.fetch_add(1);
}

// Sends one request at a time over a single connection. Each response either matches or counts as
// wrong; the lost and duplicated counters are not used here.
asio::awaitable<void> httpClient(const Options& o, tcp::resolver::results_type endpoints, Tally& tally) {
  std::vector<double> mine;
  mine.reserve(static_cast<std::size_t>(o.ops));
  try {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    co_await stream.async_connect(endpoints, asio::use_awaitable);
    stream.socket().set_option(tcp::no_delay(true));
    // Lives outside the loop because a read may take in bytes beyond the current response, and the
    // next read on this stream needs them.
    beast::flat_buffer buffer;
    for (int i = 0; i < o.ops; ++i) {
      // 11 means HTTP/1.1, where the connection stays open by default, so the next request can
      // reuse it.
      http::request<http::string_body> req(http::verb::post, "/query", 11);
      req.set(http::field::host, o.host);
      req.set(http::field::content_type, "application/json");
      req.body() = o.payload;
      // Sets Content-Length from the body, so it has to come after the body is assigned.
      req.prepare_payload();
      auto t0 = Clock::now();
      co_await http::async_write(stream, req, asio::use_awaitable);
      http::response<http::string_body> res;
      co_await http::async_read(stream, buffer, res, asio::use_awaitable);
      mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (res.result_int() == 200 && res.body().find(o.expect) != std::string::npos) {
        tally.ok.fetch_add(1);
      } else {
        tally.wrong.fetch_add(1);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "connection failed: %s\n", e.what());
    tally.wrong.fetch_add(o.ops - static_cast<long>(mine.size()));
  }
  {
    std::lock_guard lock(tally.mu);
    tally.latenciesMs.insert(tally.latenciesMs.end(), mine.begin(), mine.end());
  }
  tally.connectionsDone.fetch_add(1);
}

// Upgrade, initialise, send one operation and reset the connection without a close.
asio::awaitable<void> abruptClient(const Options& o, tcp::resolver::results_type endpoints, Tally& tally) {
  try {
    websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(http::field::sec_websocket_protocol, "graphql-transport-ws"); }));
    co_await ws.async_handshake(o.host, "/query", asio::use_awaitable);
    co_await ws.async_write(asio::buffer(std::string(R"({"type":"connection_init"})")), asio::use_awaitable);
    beast::flat_buffer buffer;
    // Waits for the server's first frame after the init message, so the operation is sent on a
    // connection the server has already answered.
    co_await ws.async_read(buffer, asio::use_awaitable);
    std::string message = R"({"type":"subscribe","id":"1","payload":)" + o.payload + "}";
    co_await ws.async_write(asio::buffer(message), asio::use_awaitable);
    tcp::socket& s = beast::get_lowest_layer(ws).socket();
    // Lingering with a timeout of zero makes close() drop unsent data and reset the connection
    // instead of shutting it down in order.
    s.set_option(asio::socket_base::linger(true, 0));
    s.close();
    tally.ok.fetch_add(1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "connection failed: %s\n", e.what());
    tally.wrong.fetch_add(1);
  }
  tally.connectionsDone.fetch_add(1);
}

// Picks the element at index p * (n - 1), rounded down: with 200 values, p = 0.99 gives index 197.
// nth_element places just that element and reorders the rest, so the vector is changed but a later
// call still finds its own value. An empty vector gives 0.
double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Options are read as name and value pairs. Bad usage exits with 2, which keeps it apart from
  // the 1 returned for failed operations.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--port") o.port = v;
    else if (k == "--host") o.host = v;
    else if (k == "--mode") o.mode = v;
    else if (k == "--connections") o.connections = std::atoi(v.c_str());
    else if (k == "--ops") o.ops = std::atoi(v.c_str());
    else if (k == "--threads") o.threads = std::atoi(v.c_str());
    else if (k == "--payload") o.payload = v;
    else if (k == "--expect") o.expect = v;
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (o.port.empty()) {
    std::fprintf(stderr, "usage: %s --port P [--mode graphql-transport-ws|graphql-ws|http|abrupt] ...\n", argv[0]);
    return 2;
  }
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // The hint of 1 tells Asio that a single thread will run each context, which matches the threads
  // started below.
  for (int i = 0; i < o.threads; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
  // resolve() blocks and finishes here, so the first loop need not be running yet.
  tcp::resolver resolver(*loops[0]);
  auto endpoints = resolver.resolve(o.host, o.port);
  Tally tally;
  // The clock starts before any connection is made, so connecting and handshakes count against
  // operations per second but not against the latencies.
  auto began = Clock::now();
  for (int c = 0; c < o.connections; ++c) {
    // With 4 threads, connection 5 goes to loop 1, and 200 connections make 50 per loop.
    asio::io_context& loop = *loops[static_cast<std::size_t>(c % o.threads)];
    if (o.mode == "http") {
      asio::co_spawn(loop, httpClient(o, endpoints, tally), asio::detached);
    } else if (o.mode == "abrupt") {
      asio::co_spawn(loop, abruptClient(o, endpoints, tally), asio::detached);
    } else {
      // Any other mode name ends up here too and is offered to the server as the subprotocol.
      asio::co_spawn(loop, websocketClient(o, endpoints, tally), asio::detached);
    }
  }
  std::vector<std::thread> threads;
  // No client code runs before this point. run() returns once its loop has no work left, that is,
  // when all its connections have finished.
  for (auto& loop : loops) threads.emplace_back([&loop] { loop->run(); });
  // After the joins no client is running, so the latencies can be read below without the lock.
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();

  // This mode sends one operation per connection and records no latencies, so it reports only
  // failures and ignores --ops.
  if (o.mode == "abrupt") {
    std::printf("abrupt: %d connections opened and reset, %ld failed\n", o.connections, tally.wrong.load());
    return tally.wrong.load() == 0 ? 0 : 1;
  }
  // Widened before multiplying, so the product is not computed as an int.
  long total = static_cast<long>(o.connections) * o.ops;
  long answered = tally.ok + tally.lost + tally.duplicated + tally.wrong;
  // Only correct answers count towards ops/s, while the percentiles cover every completed
  // operation.
  std::printf("%-21s %d connections x %d ops: %.0f ops/s, p50 %.2f ms, p99 %.2f ms; ok %ld, lost %ld, "
              "duplicated %ld, wrong %ld of %ld\n",
              o.mode.c_str(), o.connections, o.ops, static_cast<double>(tally.ok) / seconds,
              percentile(tally.latenciesMs, 0.50), percentile(tally.latenciesMs, 0.99), tally.ok.load(),
              tally.lost.load(), tally.duplicated.load(), tally.wrong.load(), total);
  // Success needs every expected operation to be correct and nothing counted beyond them.
  return tally.ok == total && answered == total ? 0 : 1;
}
