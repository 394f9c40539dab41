// The operations of WebSocket connections, run the way the endpoint's HTTP transports run
// theirs: the endpoint's preparation (persisted queries, query cache, parse, validate,
// choose, coerce), its error presenter and recover function, its executable schema and
// its worker pool.
//
//   transport::GraphqlServer graphql(executableSchema);
//   transport::GraphqlServerWebsocketExecutor websocketExecutor(graphql);
//   transport::WebsocketTransport websocket(websocketExecutor);
//   graphql.setWebSocketTransport(websocket.handler());
//
// An operation calls exec() once, on its first next(); the errors exec() records make the
// operation's only response. A query or mutation is over after its response (unless the
// response announces more with "hasNext"): the next call answers nothing at once, without
// the worker pool. Every call of the response handler gets a fresh response
// context, and the errors recorded during the call follow the response's own.
#pragma once

#include "transport/graphql_server.h"
#include "transport/websocket_executor.h"

namespace transport {

class GraphqlServerWebsocketExecutor final : public WebsocketExecutor {
 public:
  // `server` must outlive the executor.
  explicit GraphqlServerWebsocketExecutor(const GraphqlServer& server) : server_(server) {}

  WebsocketPreparation prepare(const context::Context& ctx, graph::runtime::RequestParams params) override;
  graph::runtime::GraphqlError recover(std::exception_ptr fault) override;
  concurrency::WorkerPool* pool() override { return &server_.pool(); }

 private:
  const GraphqlServer& server_;
};

}  // namespace transport
