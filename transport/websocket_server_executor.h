// The operations of WebSocket connections, run by the endpoint's operation runner exactly
// as the HTTP transports run theirs (operation_runner.h): the same preparation, fixed
// answers, error presenter and recover function, and the same choice of where each
// response is computed (the event loop, a fiber of it, the worker pool).
//
//   transport::GraphqlServer graphql(executableSchema);
//   transport::GraphqlServerWebsocketExecutor websocketExecutor(graphql);
//   transport::WebsocketTransport websocket(websocketExecutor);
//   graphql.setWebSocketTransport(websocket.handler());
#pragma once

#include "transport/graphql_server.h"
#include "transport/websocket_executor.h"

namespace transport {

class GraphqlServerWebsocketExecutor final : public WebsocketExecutor {
 public:
  // `server` must outlive the executor.
  explicit GraphqlServerWebsocketExecutor(const GraphqlServer& server) : runner_(server.runner()) {}

  boost::asio::awaitable<WebsocketPreparation> prepare(const context::Context& ctx,
                                                       graph::runtime::RequestParams params) override;
  graph::runtime::GraphqlError recover(std::exception_ptr fault) override;

 private:
  const OperationRunner& runner_;
};

}  // namespace transport
