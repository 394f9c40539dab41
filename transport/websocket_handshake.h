// Checking a WebSocket upgrade request (RFC 6455, section 4.2.1) and choosing the
// GraphQL subprotocol, before the connection is taken over.
//
// The checks run in this order, and the first that fails decides the answer:
//   1. "Connection" holds the token "upgrade"                       else 400
//   2. "Upgrade" holds the token "websocket"                        else 400
//   3. the method is GET                                            else 405
//   4. the request is HTTP/1.1 or later                             else 400
//   5. "Sec-WebSocket-Version" holds the token "13"                 else 400
//   6. "Origin", when present, names the request's "Host"           else 403
//      (its host and port compared case-insensitively with "Host")
//   7. "Sec-WebSocket-Key" is the base64 form of 16 bytes           else 400
// Token lists may be spread over several fields; tokens compare case-insensitively.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/web/request.h"
#include "transport/websocket_codec.h"

namespace transport {

struct HandshakeRefusal {
  int status = 400;
  std::string reason;  // for the log line
};

// Nothing when the request may be upgraded.
std::optional<HandshakeRefusal> checkUpgradeRequest(const web::Request& request);

// Whether an "Origin" value names the same host and port as the "Host" value.
bool sameOrigin(std::string_view origin, std::string_view host);

// Whether one of the comma-separated lists in `values` holds `token` (case-insensitive).
bool tokenListContains(const web::Headers& headers, std::string_view name, std::string_view token);

struct SubprotocolChoice {
  WebsocketSubprotocol protocol = WebsocketSubprotocol::kGraphqlWs;
  // False when the client asked for none of ours: the connection then speaks
  // "graphql-ws" without naming it in the answer.
  bool named = false;
};

// The first of the server's subprotocols ("graphql-ws", then "graphql-transport-ws")
// that the client lists in "Sec-WebSocket-Protocol".
SubprotocolChoice chooseSubprotocol(const web::Headers& headers);

}  // namespace transport
