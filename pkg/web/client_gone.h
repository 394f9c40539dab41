// Whether the client of a request has gone while its handler runs: the server has seen the
// end of the client's stream (or a reset) after the request head was read. Nobody will read
// the answer then, so the server requests a stop of the request's stop token
// (context/stop.h), and work that waits on the client's behalf (for a database connection,
// for a turn to run, for its share of the large-body budget) stops waiting. The server looks
// from its sweep, a few times per shortest time limit and at least once a second.
#pragma once

#include <stop_token>

#include "pkg/context/context.h"
#include "pkg/context/stop.h"

namespace web {

// False for a context that the HTTP server did not make (tests, background work).
bool clientGone(const context::Context& ctx);

// The server's side: a context for a request whose stop token is `gone`.
context::Context clientGoneContext(const context::Context& parent, std::stop_token gone);

}  // namespace web
