// What a WebSocket connection needs to run the operations it receives: the endpoint's
// shared preparation and the executable schema, behind a narrow interface.
//
// For every `start` (`subscribe`) message the connection decodes the payload into the
// request parameters, asks prepare() for the operation under the operation's own context,
// and, when that succeeds, calls next() until it answers nothing, sending each response.
// Where next() does its work (the connection's event loop, a fiber of it, the worker
// pool) is the operation's own affair; the connection only awaits it.
//
// The operation's context descends from the upgrade request's context (with what the
// middleware attached to it) and carries the connection's initialisation payload and the
// operation's cancellation; websocketInitPayload() and websocketOperationCancelled() read
// them.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "graph/runtime/errors.h"
#include "graph/runtime/json_reader.h"
#include "graph/runtime/json_value.h"
#include "graph/runtime/response.h"
#include "pkg/context/context.h"

namespace transport {

// One prepared operation.
class WebsocketOperation {
 public:
  virtual ~WebsocketOperation() = default;
  // The next response as JSON text, or nothing when the operation has no more (a query or
  // mutation gives exactly one). Awaited on the connection's executor, and resumes there.
  // A fault escapes as an exception.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
};

struct WebsocketPreparation {
  // Null when preparation failed.
  std::unique_ptr<WebsocketOperation> operation;
  // The errors of a failed preparation, each passed through the error presenter.
  std::vector<graph::runtime::GraphqlError> errors;
};

class WebsocketExecutor {
 public:
  virtual ~WebsocketExecutor() = default;

  // Prepares the operation of `params` to run under `ctx`, which outlives the operation;
  // `messageBytes` is the size of the message they came in. Awaited on the connection's
  // executor (large input may be prepared elsewhere).
  virtual boost::asio::awaitable<WebsocketPreparation> prepare(const context::Context& ctx,
                                                               graph::runtime::RequestParams params,
                                                               std::size_t messageBytes) = 0;

  // The record of a fault caught while preparing or running an operation (the server's
  // recover function: the fault goes to the log).
  virtual graph::runtime::GraphqlError recover(std::exception_ptr fault) = 0;
};

// The initialisation payload of the connection `ctx` belongs to (a JSON object), or null
// when the client sent none (or null).
const graph::runtime::JsonValue* websocketInitPayload(const context::Context& ctx);

// Whether the operation running under `ctx` was cancelled: stopped by the client, or its
// connection closed. It reads the stop token of the context (context/stop.h), which waits
// on the operation's behalf also heed; outside a WebSocket operation that is the request's
// own (false unless its client has gone).
bool websocketOperationCancelled(const context::Context& ctx);

}  // namespace transport
