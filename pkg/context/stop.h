// The stop token of a request: set by whoever knows that nobody waits for the request's
// answer any more (its client has gone, its WebSocket session has closed, the client
// stopped the operation), read by work that waits on the request's behalf (for a database
// connection, a turn to run), so that such a wait ends at once instead of holding its place.
//
// Work that has already started (a statement sent to the database) is not interrupted by it.
#pragma once

#include <stop_token>

#include "pkg/context/context.h"

namespace context {

namespace detail {
inline const char kStopKey = 0;  // matched by address
}  // namespace detail

// A child of `parent` whose stop token is `stop`; it hides any token of the parent's.
inline Context withStop(const Context& parent, std::stop_token stop) {
  return Context(parent, &detail::kStopKey, std::any(std::move(stop)));
}

// The nearest stop token of `ctx`: one that can never be stopped when there is none.
inline std::stop_token stopToken(const Context& ctx) {
  const std::stop_token* found = ctx.value<std::stop_token>(&detail::kStopKey);
  return found == nullptr ? std::stop_token() : *found;
}

inline bool stopRequested(const Context& ctx) {
  const std::stop_token* found = ctx.value<std::stop_token>(&detail::kStopKey);
  return found != nullptr && found->stop_requested();
}

}  // namespace context
