/*
 * Picks a request's transport from its Upgrade header, its method and, for POST, its media type.
 */
#include "transport/transport_choice.h"

#include "pkg/text/ascii.h"
#include "pkg/web/header_grammar.h"

namespace transport {
namespace {

constexpr std::string_view kJsonType = "application/json";

}  // namespace

TransportKind chooseTransport(const web::Request& request) {
  // Comes first because a WebSocket handshake is normally a GET itself and would otherwise be
  // taken as kGet.
  if (!request.headers.get("Upgrade").empty()) return TransportKind::kWebSocket;
  const std::string& method = request.method;
  if (method == "OPTIONS" || method == "HEAD") return TransportKind::kOptions;
  if (method == "GET") return TransportKind::kGet;
  if (method == "POST") {
    const std::string_view contentType = request.headers.get("Content-Type");
    if (contentType == kJsonType) return TransportKind::kPost;  // the usual case, without parsing
    // An ill-formed value gives an empty optional, which equals neither name, so the request ends
    // at kNone.
    std::optional<std::string> type = mediaTypeOf(contentType);
    if (type == kJsonType) return TransportKind::kPost;
    if (type == "multipart/form-data") return TransportKind::kMultipart;
  }
  return TransportKind::kNone;
}

std::optional<std::string> mediaTypeOf(std::string_view contentType) {
  const web::ParameterizedValue value = web::parseParameters(contentType);
  if (!value.wellFormed) return std::nullopt;
  const auto& parameters = value.parameters;
  // Compares each parameter name with those before it, so the cost is quadratic in their number.
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (parameters[i].name == parameters[j].name) return std::nullopt;  // a repeated parameter
    }
  }
  return text::asciiLowered(value.head);
}

}  // namespace transport
