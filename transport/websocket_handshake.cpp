/*
 * Decides whether a request may become a WebSocket connection and which GraphQL subprotocol it
 * will speak. Both answers come from the request alone: nothing is written here, and a refusal is
 * handed back as a status and a reason for the caller to send. Header lists go through one helper
 * that searches repeated fields, while the caller's predicate fixes how elements compare.
 */
#include "transport/websocket_handshake.h"

#include <array>

#include <boost/url/parse.hpp>

#include "pkg/text/ascii.h"
#include "pkg/web/header_grammar.h"

namespace transport {
namespace {

// Calls `fn` with every element of the comma-separated lists under `name`, trimmed.
template <class F>
bool anyListElement(const web::Headers& headers, std::string_view name, F fn) {
  for (std::string_view value : headers.values(name)) {
    // The first match ends the search, so later fields of the same name are not read.
    if (web::forEachListElement(value, fn)) return true;
  }
  return false;
}

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// 16 bytes in base64: 22 characters of the alphabet and two "=" of padding.
bool isValidKey(std::string_view key) {
  // Sixteen bytes are five groups of three (20 characters) plus one byte (2 characters and the
  // padding). The length is tested first because substr(22) throws on a shorter string.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (char c : key.substr(0, 22)) {
    if (!isBase64Char(c)) return false;
  }
  return true;
}

}  // namespace

bool tokenListContains(const web::Headers& headers, std::string_view name, std::string_view token) {
  return anyListElement(headers, name, [token](std::string_view t) { return text::equalsIgnoreCase(t, token); });
}

// The scheme is ignored and no default port is filled in, so an origin ending in ":80" differs
// from a Host without a port. An origin that is no absolute URI, such as "null", matches nothing.
bool sameOrigin(std::string_view origin, std::string_view host) {
  auto parsed = boost::urls::parse_uri(origin);
  if (!parsed) return false;
  auto authority = parsed->encoded_host_and_port();
  return text::equalsIgnoreCase(std::string_view(authority.data(), authority.size()), host);
}

std::optional<HandshakeRefusal> checkUpgradeRequest(const web::Request& request) {
  const web::Headers& h = request.headers;
  if (!tokenListContains(h, "Connection", "upgrade")) {
    return HandshakeRefusal{400, "websocket: the Connection header has no \"upgrade\" token"};
  }
  if (!tokenListContains(h, "Upgrade", "websocket")) {
    return HandshakeRefusal{400, "websocket: the Upgrade header has no \"websocket\" token"};
  }
  if (request.method != "GET") {
    return HandshakeRefusal{405, "websocket: an upgrade needs the method GET, not " + request.method};
  }
  // The version is held as two digits, 11 for HTTP/1.1.
  if (request.version < 11) {
    return HandshakeRefusal{400, "websocket: an upgrade needs HTTP/1.1 or later"};
  }
  if (!tokenListContains(h, "Sec-WebSocket-Version", "13")) {
    return HandshakeRefusal{400, "websocket: Sec-WebSocket-Version must name version 13"};
  }
  // A request without Origin skips this check.
  if (h.has("Origin") && !sameOrigin(h.get("Origin"), h.get("Host"))) {
    return HandshakeRefusal{403, "websocket: origin " + std::string(h.get("Origin")) + " is not the host " +
                                     std::string(h.get("Host"))};
  }
  if (!isValidKey(h.get("Sec-WebSocket-Key"))) {
    return HandshakeRefusal{400, "websocket: Sec-WebSocket-Key must be 16 bytes in base64"};
  }
  return std::nullopt;
}

SubprotocolChoice chooseSubprotocol(const web::Headers& headers) {
  constexpr std::array<WebsocketSubprotocol, 2> kOffered = {WebsocketSubprotocol::kGraphqlWs,
                                                            WebsocketSubprotocol::kGraphqlTransportWs};
  // The outer loop runs over the server's order, so a client listing "graphql-transport-ws,
  // graphql-ws" still gets "graphql-ws". Names must match exactly, case included.
  for (WebsocketSubprotocol p : kOffered) {
    std::string_view name = subprotocolName(p);
    if (anyListElement(headers, "Sec-WebSocket-Protocol", [name](std::string_view t) { return t == name; })) {
      return SubprotocolChoice{p, true};
    }
  }
  return SubprotocolChoice{};
}

}  // namespace transport
