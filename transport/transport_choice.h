// Which of the endpoint's transports a request goes to.
//
// The first whose condition holds:
//   1. WebSocket   a non-empty "Upgrade" header, whatever the method
//   2. Options     OPTIONS or HEAD
//   3. GET         GET
//   4. POST        POST with the media type application/json (parameters such as a
//                  charset allowed)
//   5. Multipart   POST with the media type multipart/form-data
// None of them: kNone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/web/request.h"

namespace transport {

enum class TransportKind { kWebSocket, kOptions, kGet, kPost, kMultipart, kNone };

TransportKind chooseTransport(const web::Request& request);

// The lower-case media type ("type/subtype") of a Content-Type value; none when the value
// is not a well-formed media type with parameters (a parameter named twice included).
std::optional<std::string> mediaTypeOf(std::string_view contentType);

}  // namespace transport
