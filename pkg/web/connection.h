// One client connection: requests read one after another (the head through the server's own
// loop of socket reads and parser steps, the body as the handler asks for it), each handed to
// the handler with a response writer, with keep-alive.
//
// What a connection sees of the server's limits (see server_options.h): deadlines on the
// head, on every body read and answer write, and between requests; eviction while it waits
// for a request; and when the server drains, "Connection: close" on its next answer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "pkg/web/connection_registry.h"
#include "pkg/web/handler.h"
#include "pkg/web/server_options.h"

namespace web {

// Serves an accepted connection until it closes; runs on `loop`'s own thread. The socket was
// counted in the loop's ConnectionCount when it was accepted, at `acceptedAt`
// (LoopConnections::preciseClock()); its end takes it off.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, std::int64_t acceptedAt,
                                             const Handler& handler, const ServerOptions& options,
                                             LoopConnections& loop);

}  // namespace web
