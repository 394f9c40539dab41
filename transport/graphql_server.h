// The GraphQL endpoint: one server object over an executable schema, answering as an
// ordinary HTTP handler.
//
//   transport::GraphqlServer graphql(executableSchema);
//   router.handle("/query", {}, graphql.handler());
//
// A request goes to the first transport whose condition holds:
//   1. WebSocket   a non-empty "Upgrade" header, whatever the method: the transport set
//                  with setWebSocketTransport(); without one, the answer is the same as
//                  when no transport accepts the request.
//   2. Options     OPTIONS: 200 with "Allow: OPTIONS, GET, POST" and no body;
//                  HEAD: 405 with no body.
//   3. GET         parameters from the URL query string; only query operations.
//   4. POST        media type exactly application/json (parameters such as a charset
//                  allowed); the body holds the parameters as JSON.
//   5. Multipart   POST with media type multipart/form-data: the GraphQL multipart
//                  request (multipart_request.h).
// None: 400 "transport not supported", with no Content-Type.
//
// Every error answer is a JSON response body whose "data" is null. The statuses:
//   GET query string unparsable                 400, the parser's text (no Content-Type)
//   GET "variables"/"extensions" not JSON       400 "variables could not be decoded", ...
//   GET with an operation other than a query    406 "GET requests only allow query operations"
//   POST body declared or read past the limit   413 "could not get json request body: http: request body too large"
//   POST body unreadable                        200 "could not get json request body: <error>"
//   POST body not decodable                     400 "json request body could not be decoded: <error> body:<body>"
//   multipart failures                          the status and message of multipart_request.h
//   preparation errors                          422 when one carries GRAPHQL_PARSE_FAILED or
//                                               GRAPHQL_VALIDATION_FAILED, else 200
//   a fault escaping a transport                422 "internal system error"
// A prepared operation is executed and its one response written with status 200, whatever
// errors it holds.
//
// Preparation and execution go through the operation runner (operation_runner.h), which
// every transport shares: it decides whether preparation leaves the event loop, gives kept
// fixed answers, and runs each operation on the event loop, a fiber of it or the worker
// pool as the executable schema's policy says. The HTTP transports ask for one response.
// A JSON body of at least `largeBodyBytes` is decoded on the worker pool, and so is its
// preparation.
//
// The server is built once and read-only afterwards, apart from its caches, which lock
// internally; one server serves any number of requests at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "graph/runtime/errors.h"
#include "graph/runtime/executable_schema.h"
#include "graph/runtime/json_reader.h"
#include "graph/runtime/prepare.h"
#include "graph/runtime/response.h"
#include "pkg/concurrency/async_turns.h"
#include "pkg/concurrency/worker_pool.h"
#include "pkg/context/context.h"
#include "pkg/errors/errors.h"
#include "pkg/web/handler.h"
#include "transport/json_body.h"
#include "transport/multipart_request.h"
#include "transport/operation_runner.h"
#include "transport/query_string.h"
#include "transport/transport_choice.h"
#include "transport/utf8_repair.h"

namespace transport {

// The largest JSON body a POST may carry.
inline constexpr std::int64_t kMaxJsonBodySize = std::int64_t{64} << 20;

inline constexpr std::string_view kTransportNotSupported = "transport not supported";
inline constexpr std::string_view kGetOnlyQueries = "GET requests only allow query operations";
inline constexpr std::string_view kVariablesNotDecoded = "variables could not be decoded";
inline constexpr std::string_view kExtensionsNotDecoded = "extensions could not be decoded";
inline constexpr std::string_view kBodyTooLarge = "http: request body too large";

// Bodies from this size on are decoded and prepared on the worker pool: a megabyte of JSON
// takes milliseconds to read into values, a loop should not spend them.
inline constexpr std::size_t kLargeBodyBytes = 1 << 20;

// Large bodies (of largeBodyBytes or more) take memory several times their size once
// decoded: together, those being served hold at most this many bytes of body; the others
// wait their turn in arrival order, their bytes left unread in the socket. A body larger than
// the whole budget is served alone. Selfies of a few megabytes pass a dozen at a time.
inline constexpr std::size_t kMaxLargeBodyBytesInFlight = std::size_t{32} << 20;

// A body that holds its share of that budget must arrive whole within this time from the
// moment it got it, however steadily its bytes trickle in: five minutes carry a 32 MiB body
// at 0.9 Mbit/s and a selfie of 5 MB at 140 kbit/s, slower than any mobile uplink in use.
inline constexpr std::chrono::milliseconds kLargeBodyTimeout = std::chrono::minutes(5);

struct GraphqlServerOptions {
  // Runs operations that may block. Null: the server starts a pool of its own with
  // WorkerPool::defaultSize() threads.
  concurrency::WorkerPool* pool = nullptr;
  // Caches, persisted queries, introspection, the error presenter and the recover function.
  graph::runtime::PrepareOptions prepare;
  MultipartLimits multipart;
  std::int64_t maxJsonBodySize = kMaxJsonBodySize;
  std::size_t largeBodyBytes = kLargeBodyBytes;
  std::size_t maxLargeBodyBytesInFlight = kMaxLargeBodyBytesInFlight;
  std::chrono::milliseconds largeBodyTimeout = kLargeBodyTimeout;
  // Operations run on fibers of the I/O threads at once, at most (operation_runner.h).
  std::size_t maxFiberOperations = kMaxFiberOperations;
  // Uncached documents from this size on are prepared on the worker pool.
  std::size_t largeDocumentBytes = kLargeDocumentBytes;
};

class GraphqlServer {
 public:
  // `schema` must outlive the server.
  explicit GraphqlServer(const graph::runtime::ExecutableSchema& schema, GraphqlServerOptions options = {});
  ~GraphqlServer();
  GraphqlServer(const GraphqlServer&) = delete;
  GraphqlServer& operator=(const GraphqlServer&) = delete;

  // The handler of the endpoint; the server must outlive it.
  web::Handler handler();

  // Serves one request (what handler() calls).
  boost::asio::awaitable<void> serve(web::ResponseWriter& w, web::Request& request);

  // Installs the transport for requests with a non-empty "Upgrade" header (the WebSocket
  // transport). Only before serving. It receives the request with the start time already
  // in its context.
  void setWebSocketTransport(web::Handler transport) { webSocket_ = std::move(transport); }

  // What other transports share with the HTTP ones.
  const graph::runtime::ExecutableSchema& executableSchema() const { return schema_; }
  const graph::runtime::OperationPreparer& preparer() const { return preparer_; }
  const OperationRunner& runner() const { return runner_; }
  std::size_t largeBodyBytes() const { return options_.largeBodyBytes; }
  concurrency::WorkerPool& pool() const { return *pool_; }

 private:
  boost::asio::awaitable<void> dispatch(web::ResponseWriter& w, web::Request& request);
  boost::asio::awaitable<void> serveOptions(web::ResponseWriter& w, web::Request& request);
  boost::asio::awaitable<void> serveGet(web::ResponseWriter& w, web::Request& request);
  boost::asio::awaitable<void> servePost(web::ResponseWriter& w, web::Request& request);
  boost::asio::awaitable<void> serveMultipart(web::ResponseWriter& w, web::Request& request);
  // Waits for `bytes` of the large-body budget and holds them in `held`, when `bytes` make a
  // large body, and gives the rest of the body largeBodyTimeout to arrive; returns at once
  // for a smaller or undeclared one. False when the request's client went away meanwhile.
  boost::asio::awaitable<bool> holdLargeBody(web::Request& request, std::optional<concurrency::AsyncTurns::Held>& held,
                                             std::int64_t bytes);
  // Prepares and runs an operation and writes the answer.
  boost::asio::awaitable<void> answer(web::ResponseWriter& w, web::Request& request,
                                      const graph::runtime::RequestParams& params, bool queriesOnly, InputSize input);

  const graph::runtime::ExecutableSchema& schema_;
  GraphqlServerOptions options_;
  graph::runtime::OperationPreparer preparer_;
  std::unique_ptr<concurrency::WorkerPool> ownPool_;
  concurrency::WorkerPool* pool_;
  OperationRunner runner_;
  web::Handler webSocket_;
  concurrency::AsyncTurns largeBodyBytes_;  // one turn per byte of large bodies being served
};

// When the endpoint began handling the request of `ctx` (set before the transport is
// chosen), or none outside the endpoint.
std::optional<std::chrono::steady_clock::time_point> operationStart(const context::Context& ctx);

// The JSON body of an error answer: {"errors":[{"message":...}],"data":null}.
std::string errorBody(std::string_view message);

}  // namespace transport
