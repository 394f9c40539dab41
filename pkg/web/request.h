// One HTTP request as handlers see it: the request line, the header fields, the
// routing parameters, the request context and a reader for the body.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "pkg/context/context.h"
#include "pkg/errors/errors.h"
#include "pkg/web/headers.h"

namespace web {

// Reads a request body piece by piece. The connection supplies the real one; tests
// may supply their own.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to `size` bytes into `buffer`; 0 bytes means the body has ended.
  virtual boost::asio::awaitable<errors::Result<std::size_t>> readSome(char* buffer,
                                                                       std::size_t size) = 0;
  // From now on, the rest of the body must arrive within `limit`; past it a read fails as
  // a stalled one does (the connection then closes after its answer). Bodies already in
  // memory ignore it.
  virtual void finishWithin(std::chrono::milliseconds limit) { (void)limit; }
};

// A body that is already in memory.
class StringBodyReader : public BodyReader {
 public:
  explicit StringBodyReader(std::string body) : body_(std::move(body)) {}
  boost::asio::awaitable<errors::Result<std::size_t>> readSome(char* buffer,
                                                               std::size_t size) override;

 private:
  std::string body_;
  std::size_t offset_ = 0;
};

// A path parameter captured by the router.
struct RouteParam {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;       // as sent, case preserved
  std::string target;       // the request-target as sent
  std::string rawPath;      // the path part of the target, still escaped
  std::string path;         // the path part, percent-decoded
  std::string rawQuery;     // the text after "?", without it; empty when none
  bool hasQuery = false;    // whether the target held a "?"
  unsigned version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  std::string remoteAddress;      // "ip:port" of the client
  std::int64_t contentLength = -1;  // -1 when not given
  bool chunked = false;

  // Filled by the router.
  std::string routePattern;
  std::vector<RouteParam> routeParams;

  // The request context; every layer that adds to it points this at its child.
  const context::Context* ctx = &context::background();

  // The body; never null while a handler runs.
  BodyReader* body = nullptr;

  // The value of path parameter `name`, or "".
  std::string_view param(std::string_view name) const {
    for (const auto& p : routeParams) {
      if (p.name == name) return p.value;
    }
    return {};
  }

  // Reads the whole body. A body longer than `limit` gives its first `limit` bytes and
  // the error "http: request body too large".
  boost::asio::awaitable<errors::Result<std::string>> readBody(std::size_t limit);
};

// Splits a request-target into raw path, decoded path and query. Returns false when the
// path holds an invalid percent-escape.
bool parseTarget(std::string_view target, Request& request);

}  // namespace web
