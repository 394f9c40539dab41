/*
 * Adapts the endpoint's operation runner to the interface a WebSocket connection works with. A
 * successful preparation yields a run, which is wrapped in an operation that the connection then
 * drains response by response; a failed one yields only errors. Faults are turned into error
 * records by the function configured in the runner's options.
 */
#include "transport/websocket_server_executor.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace transport {
namespace {

namespace rt = graph::runtime;

class RunnerOperation final : public WebsocketOperation {
 public:
  explicit RunnerOperation(std::unique_ptr<OperationRun> run) : run_(std::move(run)) {}

  boost::asio::awaitable<std::optional<std::string>> next() override {
    std::optional<Answer> answer = co_await run_->next();
    if (!answer) co_return std::nullopt;
    // A kept answer is shared text, so it is copied; otherwise the answer's own text is moved out.
    if (answer->kept != nullptr) co_return std::string(*answer->kept);
    co_return std::move(answer->text);
  }

 private:
  std::unique_ptr<OperationRun> run_;
};

}  // namespace

boost::asio::awaitable<WebsocketPreparation> GraphqlServerWebsocketExecutor::prepare(const context::Context& ctx,
                                                                                     rt::RequestParams params,
                                                                                     std::size_t messageBytes) {
  // A message of exactly the threshold size already counts as large.
  const InputSize input = messageBytes >= largeMessageBytes_ ? InputSize::kLarge : InputSize::kSmall;
  Preparation prepared = co_await runner_.prepare(ctx, params, input);
  WebsocketPreparation out;
  // A null run is the sole sign of failure; errors are passed on only then.
  if (!prepared.run) {
    out.errors = std::move(prepared.errors);
    co_return out;
  }
  out.operation = std::make_unique<RunnerOperation>(std::move(prepared.run));
  co_return out;
}

rt::GraphqlError GraphqlServerWebsocketExecutor::recover(std::exception_ptr fault) {
  return runner_.preparer().options().recover({}, fault);
}

}  // namespace transport

