// Whether the client of a request has gone while its handler runs: the server has seen the
// end of the client's stream (or a reset) after the request was read whole. Work that waits
// on the client's behalf (for a database connection, say) may then stop waiting: nobody
// will read its answer. The server looks about once a second, from its sweep.
#pragma once

#include <atomic>

#include "pkg/context/context.h"

namespace web {

// False for a context that the HTTP server did not make (tests, background work).
bool clientGone(const context::Context& ctx);

// The flag behind clientGone(), for a waiter that checks it again and again; null when the
// context has none. It lives as long as the request.
const std::atomic<bool>* clientGoneFlag(const context::Context& ctx);

// The server's side: a context for a request whose flag is `gone`.
context::Context clientGoneContext(const context::Context& parent, const std::atomic<bool>& gone);

}  // namespace web
