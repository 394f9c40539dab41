/*
 * Attaches a response's error collector to a context by address and finds it again from that
 * context or its descendants.
 */
#include "graph/runtime/response_context.h"

namespace graph::runtime {
namespace {

// The key the context is stored under; only its address matters.
constexpr char kResponseContextKey = 0;

}  // namespace

// An empty function is replaced by its default. The error list is built from the member, not the
// moved-from parameter, so presenter_ must stay declared before errors_.
ResponseContext::ResponseContext(ErrorPresenter presenter, RecoverFunc recover)
    : presenter_(presenter ? std::move(presenter) : ErrorPresenter(defaultErrorPresenter)),
      recover_(recover ? std::move(recover) : RecoverFunc(defaultRecover)),
      errors_(presenter_) {}

GraphqlError ResponseContext::recover(const Path& path, std::exception_ptr fault) const {
  return recover_(path, std::move(fault));
}

// Only the pointer is stored, so the response must outlive every use of the returned context.
context::Context withResponseContext(const context::Context& parent, ResponseContext& response) {
  return context::Context(parent, &kResponseContextKey, &response);
}

ResponseContext* findResponseContext(const context::Context& ctx) noexcept {
  auto* const* found = ctx.value<ResponseContext*>(&kResponseContextKey);
  return found != nullptr ? *found : nullptr;
}

ResponseContext& getResponseContext(const context::Context& ctx) {
  ResponseContext* response = findResponseContext(ctx);
  if (response == nullptr) throw Fault("missing response context");
  return *response;
}

}  // namespace graph::runtime
