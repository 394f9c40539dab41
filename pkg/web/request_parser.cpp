/*
 * Receives Beast's parsing callbacks for one request. The request line and fields are copied into
 * members as they arrive, while transfer codings are only tallied and then judged once the header
 * is complete. Body bytes go straight into the window that the caller describes with `dest` and
 * `destSize`.
 */
#include "pkg/web/request_parser.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <boost/beast/http/error.hpp>

#include "pkg/text/ascii.h"

namespace web {

namespace bhttp = boost::beast::http;

void RequestParser::on_request_impl(verb, string_view methodText, string_view targetText, int v, error_code&) {
  method.assign(methodText);
  target.assign(targetText);
  version = static_cast<unsigned>(v);
}

void RequestParser::on_field_impl(field f, string_view name, string_view value, error_code&) {
  std::string_view n(name.data(), name.size());
  std::string_view v(value.data(), value.size());
  if (f == field::content_length) sawContentLength_ = true;
  if (f == field::transfer_encoding) noteTransferCodings(v);
  headers.add(n, v);
}

// A comma-separated list (RFC 9110 5.6.1): empty elements are skipped; a coding with
// parameters ("chunked;x=1") is not plain "chunked" and counts as another coding.
void RequestParser::noteTransferCodings(std::string_view value) {
  sawTransferEncoding_ = true;
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view element = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    while (!element.empty() && (element.front() == ' ' || element.front() == '\t')) element.remove_prefix(1);
    while (!element.empty() && (element.back() == ' ' || element.back() == '\t')) element.remove_suffix(1);
    if (element.empty()) continue;
    // Overwritten by each element, across repeated fields too, so the final value describes the
    // last coding.
    chunkedLast_ = text::equalsIgnoreCase(element, "chunked");
    if (chunkedLast_) {
      ++chunkedCodings_;
    } else {
      otherCoding_ = true;
    }
  }
}

void RequestParser::on_header_impl(error_code& ec) {
  if (!sawTransferEncoding_) return;
  // Decided only now because a Content-Length may follow the Transfer-Encoding; "chunked, chunked"
  // counts 2 and is refused.
  const bool onlyChunked = chunkedCodings_ == 1 && !otherCoding_ && chunkedLast_;
  if (!onlyChunked || sawContentLength_ || version < 11) ec = bhttp::error::bad_transfer_encoding;
}

std::size_t RequestParser::take(string_view body, error_code& ec) {
  std::size_t n = std::min(body.size(), destSize);
  // `dest` may still be null when there is no room, and memcpy() must not get a null pointer even
  // for zero bytes.
  if (n > 0) std::memcpy(dest, body.data(), n);
  dest += n;
  destSize -= n;
  copied += n;
  // With 10 bytes offered and room for 4, 4 are taken and the error asks for a new window for the
  // rest.
  if (n < body.size()) ec = bhttp::error::need_buffer;
  return n;
}

}  // namespace web
