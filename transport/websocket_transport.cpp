/*
 * Takes an upgrade request from its first check to the end of its connection. Either the request
 * is refused through the response writer, or the connection is taken from the writer and run until
 * it closes. The executor is held by reference and shared by the connections served.
 */
#include "transport/websocket_transport.h"

#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include <boost/core/demangle.hpp>

#include "graph/runtime/errors.h"
#include "graph/runtime/response.h"
#include "pkg/log/log.h"
#include "transport/websocket_connection.h"
#include "transport/websocket_handshake.h"

namespace transport {
namespace {

std::string_view statusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    // Reached with 500, when the writer has no connection to hand over.
    default: return "Internal Server Error";
  }
}

boost::asio::awaitable<void> refuse(web::ResponseWriter& w, const HandshakeRefusal& refusal) {
  // Set before writeError sends the status, since headers cannot follow it.
  w.header().set("Sec-Websocket-Version", "13");
  co_await web::writeError(w, statusText(refusal.status), refusal.status);
  logging::printf("unable to upgrade {} to websocket {}: ", boost::core::demangle(typeid(w).name()), refusal.reason);
  const std::string body =
      graph::runtime::responseJson(graph::runtime::errorResponse(graph::runtime::makeError("unable to upgrade")));
  co_await w.write(body);
}

}  // namespace

WebsocketTransport::WebsocketTransport(WebsocketExecutor& executor, WebsocketSettings settings)
    : executor_(executor), settings_(std::move(settings)) {}

// Other protocols are claimed too: "Upgrade: h2c" comes here and is refused with 400.
bool WebsocketTransport::supports(const web::Request& request) { return !request.headers.get("Upgrade").empty(); }

boost::asio::awaitable<void> WebsocketTransport::serve(web::ResponseWriter& w, web::Request& r) const {
  // All checks precede hijack(), while the writer can still send a refusal.
  if (auto refusal = checkUpgradeRequest(r)) {
    co_await refuse(w, *refusal);
    co_return;
  }
  SubprotocolChoice choice = chooseSubprotocol(r.headers);
  web::HijackedConnection* connection = w.hijack();
  if (connection == nullptr) {
    const HandshakeRefusal noConnection{500, "websocket: the response writer cannot hand over its connection"};
    co_await refuse(w, noConnection);
    co_return;
  }
  co_await runWebsocketConnection(*connection, r, choice, executor_, settings_);
}

web::Handler WebsocketTransport::handler() const {
  // The lambda is no coroutine itself: it returns the awaitable of serve(), which depends on the
  // transport and not on the lambda's captures.
  return [this](web::ResponseWriter& w, web::Request& r) { return serve(w, r); };
}

}  // namespace transport
