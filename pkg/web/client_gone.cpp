/*
 * Carries the client-gone signal as a context's stop token: clientGoneContext attaches it,
 * clientGone queries it.
 */
#include "pkg/web/client_gone.h"

#include <utility>

namespace web {

bool clientGone(const context::Context& ctx) { return context::stopRequested(ctx); }

context::Context clientGoneContext(const context::Context& parent, std::stop_token gone) {
  return context::withStop(parent, std::move(gone));
}

}  // namespace web
