// The one place that runs operations, for every transport (GET, POST, multipart form and
// both WebSocket subprotocols).
//
//   OperationRunner runner(schema, preparer, options);
//   Preparation p = co_await runner.prepare(ctx, params, InputSize::kSmall);
//   if (!p.run) ... answer with p.errors
//   while (auto answer = co_await p.run->next()) send(answer->json());
//
// prepare() runs the shared preparation (prepare.h). A document that the query cache does
// not hold and that is at least `largeDocumentBytes` long, and every request whose
// parameters came from a large body, is prepared on the worker pool: parsing, validating
// and coercing such input takes long, and an event loop that waits on it stalls every
// connection it serves.
//
// next() gives the operation's responses as JSON text, one per call, and nothing once
// there are no more. The first call asks the executable schema for exec() (once), every
// call asks the response handler for one response under a fresh response context, and the
// errors recorded during the call follow the response's own. A query or mutation is over
// after its response unless the response announces more ("hasNext"). Where a call runs is
// the schema's ExecutionPolicy for the operation:
//   kFixedAnswer    the event loop; the answer is kept in the query cache's record of the
//                   document and later requests for the same operation get it unasked
//   kInMemory       the event loop
//   kDatabaseOnly   a fiber of the event loop, at most `maxFiberOperations` at once across
//                   the runner (the others wait their turn in arrival order; one whose
//                   context's stop token (context/stop.h) is requested meanwhile leaves the
//                   queue unrun, with the error kNotRunNobodyWaits)
//   kBlocking       the worker pool; concurrent fields of the operation use it too
// A fault escapes next() as an exception.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "graph/runtime/errors.h"
#include "graph/runtime/executable_schema.h"
#include "graph/runtime/json_reader.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/prepare.h"
#include "graph/runtime/response.h"
#include "graph/runtime/response_context.h"
#include "pkg/concurrency/async_turns.h"
#include "pkg/concurrency/worker_pool.h"
#include "pkg/context/context.h"

namespace transport {

inline constexpr std::size_t kMaxFiberOperations = 64;
// The answer of an operation that stopped waiting for its turn: nobody reads it.
inline constexpr std::string_view kNotRunNobodyWaits = "the operation did not run: its client has gone";
// Documents from this size on are parsed and validated on the worker pool unless cached:
// far above the operations clients send (the full introspection query is 1.8 kB), and
// small enough that a loop never spends more than a few milliseconds on a document.
inline constexpr std::size_t kLargeDocumentBytes = 64 << 10;

struct RunnerOptions {
  // Operations run on fibers at once, at most; the others wait their turn. Each holds a
  // database connection while it waits on the server: beyond as many as the pool keeps,
  // the server would only be handed more statements than it runs well.
  std::size_t maxFiberOperations = kMaxFiberOperations;
  std::size_t largeDocumentBytes = kLargeDocumentBytes;
};

// How large the input that the parameters came from was.
enum class InputSize {
  kSmall,
  kLarge,  // a large body: its variables alone may take long to coerce
};

// One response of an operation as JSON text: an answer of its own, or the one kept for a
// fixed operation (valid while the run lives).
struct Answer {
  std::string text;
  const std::string* kept = nullptr;
  std::string_view json() const { return kept != nullptr ? std::string_view(*kept) : std::string_view(text); }
};

class OperationRunner;

// One prepared operation, from its first response to its last.
class OperationRun {
 public:
  // `parent` (the request's or the WebSocket operation's context) must outlive the run.
  OperationRun(const OperationRunner& runner, const context::Context& parent, graph::runtime::PreparedOperation prepared);
  OperationRun(const OperationRun&) = delete;
  OperationRun& operator=(const OperationRun&) = delete;

  graph::runtime::ast::OperationType operationType() const { return op_.operationType(); }
  graph::runtime::ExecutionPolicy policy() const { return policy_; }
  // The answer kept for this fixed operation, when there is one: what next() gives first.
  const std::string* keptAnswer() const { return kept_; }

  // The next response, or nothing when the operation has no more.
  boost::asio::awaitable<std::optional<Answer>> next();

 private:
  // exec() on the first call, then one handler call, on the calling thread.
  std::optional<graph::runtime::Response> step();
  boost::asio::awaitable<std::optional<graph::runtime::Response>> stepWherePolicySays();

  const OperationRunner& runner_;
  std::shared_ptr<const graph::runtime::CachedDocument> document_;
  graph::runtime::OperationContext op_;
  const context::Context opCtx_;  // refers to op_
  const std::string* kept_;       // the answer kept for the operation, when there is one
  graph::runtime::ExecutionPolicy policy_;
  graph::runtime::ResponseContext execErrors_;
  std::unique_ptr<const context::Context> execCtx_;  // the context exec() saw; kept for its handler
  graph::runtime::ResponseHandler handler_;
  bool started_ = false;
  bool finished_ = false;
};

struct Preparation {
  std::unique_ptr<OperationRun> run;  // null when preparation failed
  // The errors of a failed preparation, passed through the error presenter.
  std::vector<graph::runtime::GraphqlError> errors;
  // Whether one of them carries GRAPHQL_PARSE_FAILED or GRAPHQL_VALIDATION_FAILED.
  bool parseOrValidationFailed = false;
};

class OperationRunner {
 public:
  // All three must outlive the runner.
  OperationRunner(const graph::runtime::ExecutableSchema& schema, const graph::runtime::OperationPreparer& preparer,
                  concurrency::WorkerPool& pool, RunnerOptions options = {});

  // Prepares the operation of `params` to run under `ctx`, which must outlive the run.
  boost::asio::awaitable<Preparation> prepare(const context::Context& ctx, const graph::runtime::RequestParams& params,
                                              InputSize input) const;

  // prepare() on the calling thread, whatever the input.
  Preparation prepareHere(const context::Context& ctx, const graph::runtime::RequestParams& params) const;

  // Whether preparing `params` would take the worker pool.
  bool preparesOffLoop(const graph::runtime::RequestParams& params, InputSize input) const;

  // `errors` through the error presenter, as an answer presents them.
  std::vector<graph::runtime::GraphqlError> present(std::vector<graph::runtime::GraphqlError> errors) const;

  const graph::runtime::ExecutableSchema& schema() const { return schema_; }
  const graph::runtime::OperationPreparer& preparer() const { return preparer_; }
  concurrency::WorkerPool& pool() const { return pool_; }

 private:
  friend class OperationRun;

  const graph::runtime::ExecutableSchema& schema_;
  const graph::runtime::OperationPreparer& preparer_;
  concurrency::WorkerPool& pool_;
  RunnerOptions options_;
  mutable concurrency::AsyncTurns fiberTurns_;
};

}  // namespace transport
