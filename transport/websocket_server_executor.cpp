#include "transport/websocket_server_executor.h"

#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "graph/runtime/operation_context.h"
#include "graph/runtime/response_context.h"

namespace transport {
namespace {

namespace rt = graph::runtime;

class ServerOperation final : public WebsocketOperation {
 public:
  ServerOperation(const GraphqlServer& server, const context::Context& ctx, rt::OperationContext op)
      : schema_(server.executableSchema()),
        op_(std::move(op)),
        opCtx_(rt::withOperationContext(ctx, op_)),
        execErrors_(op_.errorPresenter, op_.recover) {
    mayBlock_ = schema_.mayBlock(opCtx_);
    op_.pool = mayBlock_ ? &server.pool() : nullptr;
  }

  // Once a query or mutation has given its response, asking for the next one only learns
  // that there is none: no reason to go to the pool for that.
  bool mayBlock() const override { return mayBlock_ && !finished_; }

  std::optional<rt::Response> next() override {
    if (finished_) return std::nullopt;
    if (!started_) {
      started_ = true;
      execCtx_.reset(new context::Context(rt::withResponseContext(opCtx_, execErrors_)));
      handler_ = schema_.exec(*execCtx_);
      if (execErrors_.errorCount() > 0) {
        finished_ = true;
        return rt::errorResponse(execErrors_.errors());
      }
    }
    if (!handler_) {
      finished_ = true;
      return std::nullopt;
    }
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
      finished_ = true;
    }
    return response;
  }

 private:
  const rt::ExecutableSchema& schema_;
  rt::OperationContext op_;
  const context::Context opCtx_;  // refers to op_
  rt::ResponseContext execErrors_;
  std::unique_ptr<const context::Context> execCtx_;  // the context exec() saw; kept for its handler
  rt::ResponseHandler handler_;
  bool mayBlock_ = false;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace

WebsocketPreparation GraphqlServerWebsocketExecutor::prepare(const context::Context& ctx,
                                                             graph::runtime::RequestParams params) {
  rt::PreparedOperation prepared = server_.preparer().prepare(params);
  WebsocketPreparation out;
  if (!prepared.ok()) {
    out.errors = server_.present(std::move(prepared.errors));
    return out;
  }
  out.operation = std::make_unique<ServerOperation>(server_, ctx, std::move(*prepared.operation));
  return out;
}

graph::runtime::GraphqlError GraphqlServerWebsocketExecutor::recover(std::exception_ptr fault) {
  return server_.preparer().options().recover({}, fault);
}

}  // namespace transport
