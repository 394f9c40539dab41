#include "pkg/web/client_gone.h"

#include <any>

namespace web {

namespace {

const char kClientGoneKey = 0;  // matched by address

}  // namespace

const std::atomic<bool>* clientGoneFlag(const context::Context& ctx) {
  const std::atomic<bool>* const* found = ctx.value<const std::atomic<bool>*>(&kClientGoneKey);
  return found == nullptr ? nullptr : *found;
}

bool clientGone(const context::Context& ctx) {
  const std::atomic<bool>* flag = clientGoneFlag(ctx);
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

context::Context clientGoneContext(const context::Context& parent, const std::atomic<bool>& gone) {
  return context::Context(parent, &kClientGoneKey, std::any(&gone));
}

}  // namespace web
