// The request parser of the HTTP server: Beast's parser with the header fields kept here,
// the body copied into a buffer the reader supplies, and the framing rules that keep one
// request from being read as two.
//
// Framing (RFC 9112 6.1, 6.3): the only transfer coding this server decodes is "chunked",
// so a request with a Transfer-Encoding must name exactly that one coding, once. Anything
// else (an unknown coding such as "xchunked" or "gzip", "chunked" that is not last or
// appears twice, an empty value, Transfer-Encoding beside Content-Length, Transfer-Encoding
// in an HTTP/1.0 request) is refused before the body is read: a peer that frames a body in
// a way we cannot follow might be smuggling a second request inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "pkg/web/headers.h"

namespace web {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  // Room for the fields of a usual request, so that adding them does not regrow the list.
  RequestParser() { headers.reserve(16); }

  std::string method;
  std::string target;
  unsigned version = 11;
  Headers headers;

  // The destination of the next body bytes.
  char* dest = nullptr;
  std::size_t destSize = 0;
  std::size_t copied = 0;

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;
  using field = boost::beast::http::field;
  using verb = boost::beast::http::verb;

  void on_request_impl(verb, string_view method, string_view target, int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(field f, string_view name, string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code& ec) override { return take(body, ec); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
    return take(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t take(string_view body, error_code& ec);
  void noteTransferCodings(std::string_view value);

  bool sawContentLength_ = false;
  bool sawTransferEncoding_ = false;
  int chunkedCodings_ = 0;        // "chunked" list elements over every Transfer-Encoding field
  bool otherCoding_ = false;      // any element that is not "chunked"
  bool chunkedLast_ = false;      // the last element seen is "chunked"
};

}  // namespace web
