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
  explicit GraphqlServerWebsocketExecutor(const GraphqlServer& server)
      : runner_(server.runner()), largeMessageBytes_(server.largeBodyBytes()) {}

  // A message as large as a large body is prepared on the worker pool, like such a body.
  boost::asio::awaitable<WebsocketPreparation> prepare(const context::Context& ctx,
                                                       graph::runtime::RequestParams params,
                                                       std::size_t messageBytes) override;
  graph::runtime::GraphqlError recover(std::exception_ptr fault) override;

 private:
  const OperationRunner& runner_;
  std::size_t largeMessageBytes_;
};

}  // namespace transport
