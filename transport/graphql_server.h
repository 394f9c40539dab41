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
// Execution: the operation context goes into the request context (which carries what the
// middleware attached, such as the authentication record), exec() gives the response
// handler, and the handler is called once with a fresh response context; the errors
// recorded during the call follow the response's own. When the executable schema says the
// operation may block, exec() and the handler run on the worker pool while the request's
// coroutine waits; otherwise they run inline on the I/O thread. Preparation itself (cache
// lookups, parsing, validation, coercion) never blocks and runs on the I/O thread.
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
#include "transport/multipart_request.h"

namespace transport {

// The largest JSON body a POST may carry.
inline constexpr std::int64_t kMaxJsonBodySize = std::int64_t{64} << 20;

inline constexpr std::string_view kTransportNotSupported = "transport not supported";
inline constexpr std::string_view kGetOnlyQueries = "GET requests only allow query operations";
inline constexpr std::string_view kVariablesNotDecoded = "variables could not be decoded";
inline constexpr std::string_view kExtensionsNotDecoded = "extensions could not be decoded";
inline constexpr std::string_view kBodyTooLarge = "http: request body too large";

inline constexpr std::size_t kMaxFiberOperations = 64;

struct GraphqlServerOptions {
  // Runs operations that may block. Null: the server starts a pool of its own with
  // WorkerPool::defaultSize() threads.
  concurrency::WorkerPool* pool = nullptr;
  // Caches, persisted queries, introspection, the error presenter and the recover function.
  graph::runtime::PrepareOptions prepare;
  MultipartLimits multipart;
  std::int64_t maxJsonBodySize = kMaxJsonBodySize;
  // Operations run on fibers of the I/O threads at once, at most; the others wait their
  // turn. Each holds a database connection while it waits on the server: beyond as many as
  // the pool keeps, the server would only be handed more statements than it runs well.
  std::size_t maxFiberOperations = kMaxFiberOperations;
};

// Which transport a request goes to.
enum class TransportKind { kWebSocket, kOptions, kGet, kPost, kMultipart, kNone };

TransportKind chooseTransport(const web::Request& request);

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
  concurrency::WorkerPool& pool() const { return *pool_; }
  // `errors` through the error presenter, as an answer presents them.
  std::vector<graph::runtime::GraphqlError> present(std::vector<graph::runtime::GraphqlError> errors) const;

  // Runs a prepared operation's first response (exec() and one handler call) under
  // `requestCtx`, on the worker pool when the operation may block.
  boost::asio::awaitable<graph::runtime::Response> execute(const context::Context& requestCtx,
                                                           graph::runtime::OperationContext& op) const;

 private:
  boost::asio::awaitable<void> dispatch(web::ResponseWriter& w, web::Request& request);
  boost::asio::awaitable<void> serveOptions(web::ResponseWriter& w, web::Request& request);
  boost::asio::awaitable<void> serveGet(web::ResponseWriter& w, web::Request& request);
  boost::asio::awaitable<void> servePost(web::ResponseWriter& w, web::Request& request);
  boost::asio::awaitable<void> serveMultipart(web::ResponseWriter& w, web::Request& request);
  // Prepares and runs an operation and writes the answer.
  boost::asio::awaitable<void> answer(web::ResponseWriter& w, web::Request& request,
                                      const graph::runtime::RequestParams& params, bool queriesOnly);
  // exec() and one handler call, in the calling thread.
  graph::runtime::Response run(const context::Context& opCtx, const graph::runtime::OperationContext& op) const;

  const graph::runtime::ExecutableSchema& schema_;
  GraphqlServerOptions options_;
  graph::runtime::OperationPreparer preparer_;
  std::unique_ptr<concurrency::WorkerPool> ownPool_;
  concurrency::WorkerPool* pool_;
  web::Handler webSocket_;
  mutable concurrency::AsyncTurns fiberTurns_;
};

// When the endpoint began handling the request of `ctx` (set before the transport is
// chosen), or none outside the endpoint.
std::optional<std::chrono::steady_clock::time_point> operationStart(const context::Context& ctx);

// ---- Pieces of the transports, exposed for tests --------------------------------------------

// The lower-case media type ("type/subtype") of a Content-Type value; none when the value
// is not a well-formed media type with parameters.
std::optional<std::string> mediaTypeOf(std::string_view contentType);

// A URL query string as key and value pairs in order: "&" separates pairs, "=" the key
// from the value, "+" stands for a blank and %XX for a byte. Errors:
//   invalid semicolon separator in query
//   invalid URL escape "%zz"
using QueryValues = std::vector<std::pair<std::string, std::string>>;
errors::Result<QueryValues> parseQueryString(std::string_view rawQuery);

// The JSON body of an error answer: {"errors":[{"message":...}],"data":null}.
std::string errorBody(std::string_view message);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD, so that echoing
// it inside a JSON string keeps the answer valid.
std::string validUtf8(std::string_view text);

}  // namespace transport
