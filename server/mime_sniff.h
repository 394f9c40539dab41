// Content sniffing of a resource whose media type is not known, following the WHATWG
// MIME Sniffing standard's rules for identifying an unknown MIME type (with the
// scriptable types HTML, XML and PDF included), plus its font signatures.
#pragma once

#include <cstddef>
#include <string_view>

namespace server {

// How many leading bytes of a file the sniffer looks at.
inline constexpr std::size_t kSniffLength = 512;

// The media type the first bytes of a resource suggest. Only the first kSniffLength bytes
// of `data` are considered. Text results carry a charset parameter ("text/html;
// charset=utf-8", "text/plain; charset=utf-16le", ...). Data that matches no signature
// is "text/plain; charset=utf-8" when it holds no binary bytes, else
// "application/octet-stream".
std::string_view sniffContentType(std::string_view data);

}  // namespace server
