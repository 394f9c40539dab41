// One GraphQL-over-WebSocket connection, from the upgrade answer to its close.
//
// Initialisation (no time limit): the first message must be connection_init, whose
// payload, when given, must be a JSON object or null. The server answers connection_ack
// and, under "graphql-ws", a first keep-alive. The first message decides otherwise:
//   not JSON of a message, or a type outside the subprotocol's list
//                         -> connection error "invalid json", close 1002 "decoding error"
//   a type only the server sends ("graphql-transport-ws"), the read failing otherwise,
//   or an init payload that is not an object
//                         -> close 1002 "decoding error"
//   connection_terminate  -> close 1000 "terminated"
//   any other type        -> connection error "unexpected message <name>",
//                            close 1002 "unexpected message"
//
// Running: under "graphql-ws" a keep-alive task sends `ka` every interval. The reader
// handles one message after another:
//   terminate             -> close 1000 "terminated"
//   start / subscribe     -> the operation starts (below)
//   stop / complete       -> the running operation with that id is cancelled, no answer
//   ping                  -> pong with the same payload
//   pong                  -> noted
//   anything else         -> connection error "unexpected message <name>",
//                            close 1002 "unexpected message"
//   a read failure (peer gone, not JSON, a type outside the list, a server-only type)
//                         -> every operation is cancelled and the connection ends
//                            abnormally (1006 "unexpected closure", see below)
// A message of WebsocketSettings::largeMessageBytes or more is decoded on the settings'
// worker pool; the reader awaits it before it reads on, so messages keep their order while
// the event loop serves other connections. When the reader has ended, the connection's context ends; the closing task then
// closes with 1000 "terminated" unless a close happened already.
//
// An operation: a payload that does not decode into request parameters gets `error`
// [{"message":"invalid json"}]. Preparation errors get `error` with the errors when one
// carries the code GRAPHQL_VALIDATION_FAILED or GRAPHQL_PARSE_FAILED, otherwise
// `data`/`next` with the response body holding them, then `complete`. The reader awaits
// preparation before it reads on, so that messages keep their order. A prepared operation
// runs in a task of its own and sends each response as `data` ("graphql-ws") or `next`
// ("graphql-transport-ws"), then `complete`. A fault becomes `error` with the recover
// function's single error. Under "graphql-ws" every `error` is followed by `complete`;
// under "graphql-transport-ws" an `error` ends the operation and nothing follows it. A
// cancelled operation sends no more responses, only its `complete`. Operation failures
// never close the connection.
//
// Frames: every frame goes through one queue per connection, written by one writer task,
// so frames of different tasks never interleave and only one write is outstanding on the
// stream. Connection errors and keep-alives are not transmitted under
// "graphql-transport-ws". A failed write is ignored.
//
// Closing happens once: the first close marks the connection closed, cancels every
// running operation (whatever waits on its behalf, for a turn or a database connection,
// stops waiting) and queues the close behind the frames already queued; nothing is
// queued after it. The writer then sends the close frame (code, two bytes most
// significant first, and the reason, cut to 123 bytes) and waits, at most the close
// timeout, for the peer's close frame before the TCP connection goes. Code 1006 is never
// sent in a close frame (RFC 6455 reserves it for a connection that ended without one): a
// 1006 close shuts the TCP connection down without a close frame, which the peer
// observes as 1006. The handler returns once every task of the connection has ended,
// including operations still running on fibers or the worker pool.
//
// When the HTTP server drains, the connection starts no new operation and closes with 1001
// "going away" as soon as no operation is running.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "pkg/web/request.h"
#include "pkg/web/response_writer.h"
#include "transport/websocket_executor.h"
#include "transport/websocket_handshake.h"

namespace transport {

struct WebsocketSettings;

// Speaks the protocol on a connection taken over from the HTTP server, after the upgrade
// request passed checkUpgradeRequest(). The connection's tasks run on the socket's
// executor, which must be single-threaded (one event loop per I/O thread).
boost::asio::awaitable<void> runWebsocketConnection(web::HijackedConnection& connection,
                                                    const web::Request& request, SubprotocolChoice choice,
                                                    WebsocketExecutor& executor,
                                                    const WebsocketSettings& settings);

}  // namespace transport
