/*
 * Prepares GraphQL operations and steps through their responses, choosing the thread or fiber for
 * each stage. prepare() yields an OperationRun or presented errors; next() then returns a kept
 * answer or awaits one step() at the place the policy names, and turns the response into JSON. The
 * run holds the state between steps: the handler from exec() and the started and finished flags.
 * These have no lock, so one next() has to complete before the following one begins.
 */
#include "transport/operation_runner.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "pkg/concurrency/fiber.h"
#include "pkg/context/stop.h"

namespace transport {
namespace rt = graph::runtime;

// At least one turn exists even when the options say 0; otherwise an operation that needs a fiber
// would wait for ever.
OperationRunner::OperationRunner(const rt::ExecutableSchema& schema, const rt::OperationPreparer& preparer,
                                 concurrency::WorkerPool& pool, RunnerOptions options)
    : schema_(schema),
      preparer_(preparer),
      pool_(pool),
      options_(options),
      fiberTurns_(std::max<std::size_t>(1, options.maxFiberOperations)) {}

bool OperationRunner::preparesOffLoop(const rt::RequestParams& params, InputSize input) const {
  if (input == InputSize::kLarge) return true;
  // The cache is asked only about documents that reach the limit, by default 64 << 10 = 65536
  // bytes.
  return params.query.size() >= options_.largeDocumentBytes && !preparer_.queryCache().contains(params.query);
}

boost::asio::awaitable<Preparation> OperationRunner::prepare(const context::Context& ctx,
                                                             const rt::RequestParams& params, InputSize input) const {
  if (!preparesOffLoop(params, input)) co_return prepareHere(ctx, params);
  co_return co_await concurrency::offload(pool_, [this, &ctx, &params] { return prepareHere(ctx, params); });
}

Preparation OperationRunner::prepareHere(const context::Context& ctx, const rt::RequestParams& params) const {
  rt::PreparedOperation prepared = preparer_.prepare(params);
  Preparation out;
  if (!prepared.ok()) {
    // Read before the errors are moved into present(), which leaves nothing here to inspect.
    out.parseOrValidationFailed = rt::hasParseOrValidationCode(prepared.errors);
    out.errors = present(std::move(prepared.errors));
    return out;
  }
  out.run = std::make_unique<OperationRun>(*this, ctx, std::move(prepared));
  return out;
}

std::vector<rt::GraphqlError> OperationRunner::present(std::vector<rt::GraphqlError> errors) const {
  const rt::ErrorPresenter& presenter = preparer_.options().errorPresenter;
  std::vector<rt::GraphqlError> out;
  out.reserve(errors.size());
  for (auto& e : errors) out.push_back(presenter({}, rt::RaisedError(std::move(e))));
  return out;
}

// Members are initialised in the order the class declares them, and this relies on it: op_ comes
// before opCtx_, which refers to it, and kept_ comes before policy_, which is computed from it.
OperationRun::OperationRun(const OperationRunner& runner, const context::Context& parent,
                           rt::PreparedOperation prepared)
    : runner_(runner),
      document_(std::move(prepared.document)),
      op_(std::move(*prepared.operation)),
      opCtx_(rt::withOperationContext(parent, op_)),
      kept_(document_ != nullptr ? document_->fixedAnswers.find(op_.operation()) : nullptr),
      // Only a fixed operation's answer is ever kept: one found needs no second look.
      policy_(kept_ != nullptr ? rt::ExecutionPolicy::kFixedAnswer : runner.schema_.executionPolicy(opCtx_)),
      execErrors_(op_.errorPresenter, op_.recover) {
  // Concurrent fields of the operation go where the operation runs: to the pool, or to
  // fibers or this thread when op.pool is null.
  op_.pool = policy_ == rt::ExecutionPolicy::kBlocking ? &runner.pool_ : nullptr;
}

std::optional<rt::Response> OperationRun::step() {
  if (!started_) {
    started_ = true;
    execCtx_.reset(new context::Context(rt::withResponseContext(opCtx_, execErrors_)));
    handler_ = runner_.schema_.exec(*execCtx_);
    // Errors from exec() become the whole answer, and the handler is never called.
    if (execErrors_.errorCount() > 0) {
      finished_ = true;
      return rt::errorResponse(execErrors_.errors());
    }
  }
  if (!handler_) {
    finished_ = true;
    return std::nullopt;
  }
  // A fresh recorder for each call keeps one response's errors out of the next.
  rt::ResponseContext recorded(op_.errorPresenter, op_.recover);
  const context::Context callCtx = rt::withResponseContext(opCtx_, recorded);
  std::optional<rt::Response> response = handler_(callCtx);
  if (!response) {
    finished_ = true;
    return std::nullopt;
  }
  std::vector<rt::GraphqlError> errs = recorded.errors();
  response->errors.insert(response->errors.end(), std::make_move_iterator(errs.begin()),
                          std::make_move_iterator(errs.end()));
  // A query or mutation answers once, unless it announces more (incremental delivery).
  if (op_.operationType() != rt::ast::OperationType::Subscription && !response->hasNext.value_or(false)) {
    // A subscription gets no such mark here and goes on until its handler returns nothing.
    finished_ = true;
  }
  return response;
}

boost::asio::awaitable<std::optional<rt::Response>> OperationRun::stepWherePolicySays() {
  switch (policy_) {
    case rt::ExecutionPolicy::kFixedAnswer:
    case rt::ExecutionPolicy::kInMemory:
      co_return step();
    case rt::ExecutionPolicy::kDatabaseOnly: {
      if (!co_await runner_.fiberTurns_.acquire(1, context::stopToken(opCtx_))) {
        // Nobody waits for the answer any more: the operation leaves the queue unrun.
        finished_ = true;
        co_return rt::errorResponse(rt::makeError(std::string(kNotRunNobodyWaits)));
      }
      // Destroyed after the awaited step, so the turn covers one step, not the whole operation; a
      // subscription queues again for each response.
      concurrency::AsyncTurns::Held turn(runner_.fiberTurns_);
      co_return co_await concurrency::runInFiber([this] { return step(); });
    }
    case rt::ExecutionPolicy::kBlocking:
      co_return co_await concurrency::offload(runner_.pool_, [this] { return step(); });
  }
  co_return step();
}

boost::asio::awaitable<std::optional<Answer>> OperationRun::next() {
  if (finished_) co_return std::nullopt;
  if (kept_ != nullptr) {
    finished_ = true;
    // kept_ points into the record held by document_, so it stays valid as long as the run.
    co_return Answer{{}, kept_};
  }
  // Worked out before the step, which sets started_.
  const bool fixed = policy_ == rt::ExecutionPolicy::kFixedAnswer && !started_ && document_ != nullptr;
  std::optional<rt::Response> response = co_await stepWherePolicySays();
  if (!response) co_return std::nullopt;
  Answer answer{rt::responseJson(*response), nullptr};
  // finished_ is still false when the response announced more, and such a partial answer isn't
  // kept.
  if (fixed && finished_) {
    document_->fixedAnswers.keep(op_.operation(), answer.text);
  }
  co_return answer;
}

}  // namespace transport
