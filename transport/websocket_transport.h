// GraphQL over WebSocket: the first transport of the GraphQL endpoint.
//
// It takes every request with a non-empty "Upgrade" header. A request that is not a
// sound upgrade (see websocket_handshake.h) is refused: its status, the header
// "Sec-Websocket-Version: 13", the status text as a plain-text body, then the log line
//   unable to upgrade <response writer type> to websocket <reason>: 
// and the error body {"errors":[{"message":"unable to upgrade"}],"data":null}.
//
// An accepted request is upgraded (without compression; no "Server" header in the
// answer) and the connection speaks "graphql-ws" or "graphql-transport-ws", whichever of
// the two comes first in the server's order among those the client asks for; a client
// that asks for neither gets "graphql-ws" without its name in the answer. The handler
// returns when the connection has closed and every task of the connection has ended.
//
// The protocol itself (initialisation, keep-alive, operations, closing) is described in
// websocket_connection.h.
#pragma once

#include <chrono>
#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include "pkg/concurrency/worker_pool.h"
#include "pkg/web/handler.h"
#include "transport/websocket_executor.h"

namespace transport {

struct WebsocketSettings {
  // How often "graphql-ws" connections get a keep-alive message.
  std::chrono::milliseconds keepAliveInterval = std::chrono::seconds(10);
  // How long a closing connection waits for frames still being written and for the
  // peer's answering close frame before the TCP connection is dropped.
  std::chrono::milliseconds closeTimeout = std::chrono::seconds(5);
  // The largest message read; a larger one fails the connection (close code 1009).
  std::size_t maxMessageBytes = std::size_t{64} << 20;
  // Reading pauses while this many operations run, or while this many bytes of frames
  // wait to be written, so that a client cannot make the connection hold unbounded work.
  std::size_t maxRunningOperations = 64;
  std::size_t maxQueuedBytes = std::size_t{4} << 20;
  // A message from this size on is decoded (its JSON parsed, its request parameters taken
  // out) on `decodePool`, so that a large one delays only its own connection, which reads
  // its next message once it is done. Null: every message is decoded on the event loop.
  std::size_t largeMessageBytes = std::size_t{1} << 20;
  concurrency::WorkerPool* decodePool = nullptr;
};

class WebsocketTransport {
 public:
  // `executor` must outlive the transport and every connection it serves.
  explicit WebsocketTransport(WebsocketExecutor& executor, WebsocketSettings settings = {});

  // Whether a request belongs to this transport: its "Upgrade" header is not empty.
  static bool supports(const web::Request& request);

  // Handles one upgrade request; returns when its connection is over.
  boost::asio::awaitable<void> serve(web::ResponseWriter& w, web::Request& r) const;

  // serve() as a handler; the transport must outlive it.
  web::Handler handler() const;

  const WebsocketSettings& settings() const { return settings_; }

 private:
  WebsocketExecutor& executor_;
  WebsocketSettings settings_;
};

}  // namespace transport
