// The HTTP server in-process on a free port, for the duration of a test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "integration/harness/http_client.h"
#include "integration/harness/service_process.h"
#include "pkg/web/server.h"

namespace web_test {

inline web::ServerOptions twoLoops() {
  web::ServerOptions options;
  options.ioThreads = 2;
  return options;
}

class RunningServer {
 public:
  explicit RunningServer(web::Handler handler, web::ServerOptions options = twoLoops())
      : port_(harness::freePort()), server_(std::move(handler), options) {
    // The future is taken before the promise moves into the thread, so waitForEnd can later read
    // the server's result from the test thread.
    std::promise<errors::Error> result;
    ended_ = result.get_future();
    thread_ = std::thread([this, result = std::move(result)]() mutable {
      result.set_value(server_.listenAndServe(std::to_string(port_)));
    });
    // A connection that opens counts as up. A throwing probe means not yet, and eventually tries
    // again.
    bool up = harness::eventually([this] {
      try {
        harness::HttpClient probe(port_);
        return true;
      } catch (...) {
        return false;
      }
    });
    // A constructor returns no value, so a fatal assertion cannot be used here; the failure is
    // recorded and the test body still runs.
    if (!up) ADD_FAILURE() << "server did not come up";
  }
  ~RunningServer() {
    // stop() comes first because join() waits for listenAndServe to return.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  web::Server& server() { return server_; }
  // What listenAndServe returned, once it has; nullopt when it has not within `deadline`.
  std::optional<errors::Error> waitForEnd(std::chrono::milliseconds deadline) {
    if (ended_.wait_for(deadline) != std::future_status::ready) return std::nullopt;
    // get() empties the future, so the result can be collected once per server.
    return ended_.get();
  }

 private:
  int port_;
  web::Server server_;
  std::thread thread_;
  std::future<errors::Error> ended_;
};

}  // namespace web_test
