// The WebSocket transport in-process behind the real HTTP server, over loopback, with an
// executor whose operations are steered by their query text:
//
//   "parse error"    preparation fails with a GRAPHQL_PARSE_FAILED error
//   "invalid"        preparation fails with two GRAPHQL_VALIDATION_FAILED errors
//   "apq"            preparation fails with PersistedQueryNotFound (another code)
//   "prepare fault"  preparation raises a fault
//   "fault"          the operation raises a fault
//   "block"          the operation may block and waits at the gate until it opens or the
//                    operation is cancelled
//   "hold"           the same, but only the gate lets it go
//   "twice"          the operation yields two responses
//   "slow..."        the operation may block (runs on the worker pool)
//   "prepare slowly" preparation waits at the gate (on the worker pool) until it opens
//   anything else    one response: {"echo":<query>,"init":<init payload or null>,
//                    "base":<the value the handler put into the request context>}
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "graph/runtime/errors.h"
#include "graph/runtime/json_writer.h"
#include "graph/runtime/response.h"
#include "integration/harness/http_client.h"
#include "integration/harness/service_process.h"
#include "integration/websocket/ws_client.h"
#include "pkg/concurrency/worker_pool.h"
#include "pkg/context/context.h"
#include "pkg/context/stop.h"
#include "pkg/web/server.h"
#include "transport/websocket_executor.h"
#include "transport/websocket_transport.h"

namespace ws_test {

namespace rt = graph::runtime;

inline const char kBaseKey = 0;

inline rt::GraphqlError coded(std::string message, std::string code) {
  rt::GraphqlError e = rt::makeError(std::move(message));
  e.setExtension("code", rt::JsonValue::string(std::move(code)));
  return e;
}

class FakeExecutor : public transport::WebsocketExecutor {
 public:
  explicit FakeExecutor(concurrency::WorkerPool* pool) : pool_(pool) {}

  boost::asio::awaitable<transport::WebsocketPreparation> prepare(const context::Context& ctx, rt::RequestParams params,
                                                                  std::size_t) override {
    if (params.query == "prepare slowly") {
      co_await concurrency::offload(*pool_, [this] {
        waitAtGate(nullptr);
        return true;
      });
    }
    co_return prepareNow(ctx, std::move(params));
  }

  transport::WebsocketPreparation prepareNow(const context::Context& ctx, const rt::RequestParams& params) {
    prepared.fetch_add(1);
    const std::string& q = params.query;
    if (q == "prepare fault") throw rt::Fault("prepare kaboom");
    if (q == "parse error") return failed({coded("Syntax Error: Unexpected <EOF>.", "GRAPHQL_PARSE_FAILED")});
    if (q == "invalid") {
      return failed({coded("Cannot query field \"x\" on type \"Query\".", "GRAPHQL_VALIDATION_FAILED"),
                     coded("second", "GRAPHQL_VALIDATION_FAILED")});
    }
    if (q == "apq") return failed({coded("PersistedQueryNotFound", "PERSISTED_QUERY_NOT_FOUND")});
    transport::WebsocketPreparation out;
    out.operation = std::make_unique<Operation>(*this, ctx, q);
    return out;
  }

  rt::GraphqlError recover(std::exception_ptr fault) override { return rt::defaultRecover({}, fault); }

  // The gate of "block" operations.
  void openGate() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int waitingAtGate() const { return waiting_.load(); }

  std::atomic<int> prepared{0};
  std::atomic<int> finishedBlocked{0};   // "block" and "hold" operations past the gate
  std::atomic<int> sawCancellation{0};   // ... and found themselves cancelled then
  std::atomic<int> cancelledAtGate{0};   // cancellations of "block" operations waiting at the gate, counted as they come
  std::atomic<int> ranOnPool{0};   // responses computed on a worker thread
  std::atomic<int> ranOffPool{0};  // ... and on the connection's I/O thread

 private:
  class Operation : public transport::WebsocketOperation {
   public:
    Operation(FakeExecutor& owner, const context::Context& ctx, std::string query)
        : owner_(owner), ctx_(ctx), query_(std::move(query)) {}

    bool mayBlock() const { return query_ == "block" || query_ == "hold" || query_.rfind("slow", 0) == 0; }

    // Operations that may block are computed on the worker pool, the others on the loop.
    boost::asio::awaitable<std::optional<std::string>> next() override {
      std::optional<rt::Response> r;
      if (mayBlock() && owner_.pool_ != nullptr) {
        r = co_await concurrency::offload(*owner_.pool_, [this] { return compute(); });
      } else {
        r = compute();
      }
      if (!r) co_return std::nullopt;
      co_return rt::responseJson(*r);
    }

    std::optional<rt::Response> compute() {
      if (query_ == "fault") throw rt::Fault("kaboom");
      if (given_ == (query_ == "twice" ? 2 : 1)) return std::nullopt;
      ++given_;
      bool onPool = owner_.pool_ != nullptr && owner_.pool_->executor().running_in_this_thread();
      (onPool ? owner_.ranOnPool : owner_.ranOffPool).fetch_add(1);
      if (query_ == "block" || query_ == "hold") {
        owner_.waitAtGate(query_ == "block" ? &ctx_ : nullptr);
        if (transport::websocketOperationCancelled(ctx_)) owner_.sawCancellation.fetch_add(1);
        owner_.finishedBlocked.fetch_add(1);
      }
      rt::JsonWriter w;
      w.beginObject();
      w.key("echo");
      w.string(query_);
      w.key("init");
      if (const rt::JsonValue* init = transport::websocketInitPayload(ctx_)) {
        w.value(*init);
      } else {
        w.null();
      }
      w.key("base");
      const std::string* base = ctx_.value<std::string>(&kBaseKey);
      w.string(base != nullptr ? *base : "<none>");
      w.endObject();
      rt::Response r;
      r.data = w.take();
      return r;
    }

   private:
    FakeExecutor& owner_;
    const context::Context& ctx_;
    std::string query_;
    int given_ = 0;
  };

  static transport::WebsocketPreparation failed(std::vector<rt::GraphqlError> errs) {
    transport::WebsocketPreparation out;
    out.errors = std::move(errs);
    return out;
  }

  // Waits until the gate opens, or, given the operation's context, until the operation is
  // cancelled (looked at every millisecond: nothing signals it).
  void waitAtGate(const context::Context* cancellable) {
    std::optional<std::stop_callback<std::function<void()>>> counting;
    if (cancellable != nullptr) {
      counting.emplace(context::stopToken(*cancellable), [this] { cancelledAtGate.fetch_add(1); });
    }
    std::unique_lock lock(mu_);
    waiting_.fetch_add(1);
    while (!open_ && !(cancellable != nullptr && transport::websocketOperationCancelled(*cancellable))) {
      cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
    waiting_.fetch_sub(1);
  }

  concurrency::WorkerPool* pool_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::atomic<int> waiting_{0};
};

// The transport behind a real HTTP server on a free port; every request's context gets
// kBaseKey = "from the middleware" before the transport sees it.
class TransportServer {
 public:
  explicit TransportServer(transport::WebsocketSettings settings = testSettings(), std::size_t ioThreads = 2)
      : pool_(4),
        executor_(&pool_),
        transport_(executor_, settings),
        port_(harness::freePort()),
        server_(
            [this](web::ResponseWriter& w, web::Request& r) -> boost::asio::awaitable<void> {
              context::Context child(*r.ctx, &kBaseKey, std::string("from the middleware"));
              r.ctx = &child;
              active_.fetch_add(1);
              co_await transport_.serve(w, r);
              active_.fetch_sub(1);
              served_.fetch_add(1);
            },
            web::ServerOptions{ioThreads, 1 << 20}) {
    thread_ = std::thread([this] { server_.listenAndServe(std::to_string(port_)); });
    harness::eventually([this] {
      try {
        WsClient probe(port_);
        return true;
      } catch (...) {
        return false;
      }
    });
  }
  ~TransportServer() {
    executor_.openGate();
    server_.stop();
    thread_.join();
  }

  // Long keep-alive interval (only the first keep-alive shows), short close timeout.
  static transport::WebsocketSettings testSettings() {
    transport::WebsocketSettings s;
    s.keepAliveInterval = std::chrono::hours(1);
    s.closeTimeout = std::chrono::seconds(3);
    return s;
  }

  int port() const { return port_; }
  FakeExecutor& executor() { return executor_; }
  // Starts the server's drain: every connection is asked to go away.
  void drain() { server_.drain(); }
  // Handlers that have returned, and handlers running.
  int served() const { return served_.load(); }
  int active() const { return active_.load(); }

 private:
  concurrency::WorkerPool pool_;
  FakeExecutor executor_;
  transport::WebsocketTransport transport_;
  int port_;
  std::atomic<int> served_{0};
  std::atomic<int> active_{0};
  web::Server server_;
  std::thread thread_;
};

}  // namespace ws_test
