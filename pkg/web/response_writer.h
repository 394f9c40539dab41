// The writing side of one HTTP exchange.
//
// Handlers set headers, then write the status and the body. Small bodies are buffered
// and sent with a Content-Length when the handler returns; larger ones are streamed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "pkg/errors/errors.h"
#include "pkg/web/drain_notice.h"
#include "pkg/web/headers.h"

namespace web {

// The raw connection of a request taken over by its handler (a WebSocket upgrade): the
// socket, the bytes already read past the request's head, and the notice of the server's
// draining (null where there is no server, as in tests).
struct HijackedConnection {
  boost::asio::ip::tcp::socket& socket;
  boost::beast::flat_buffer& buffer;
  DrainNotice* drain = nullptr;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The header fields to send; changes after writeHeader have no effect.
  virtual Headers& header() = 0;

  // Fixes the status; only the first call counts. Headers go out with the first body
  // bytes that leave the buffer, or when the handler returns.
  virtual void writeHeader(int status) = 0;

  // Appends body bytes (a first write without writeHeader means status 200). Returns an
  // error when the client has gone away.
  virtual boost::asio::awaitable<errors::Error> write(std::string_view data) = 0;

  // Appends `length` bytes of the open file `fd` from `offset` to the body. The default
  // reads the file in pieces and writes them; a connection sends the bytes straight
  // from the file to the socket. An error means the file ended early, could not be
  // read, or the client has gone away.
  virtual boost::asio::awaitable<errors::Error> writeFile(int fd, std::int64_t offset,
                                                          std::int64_t length);

  // Sends everything buffered so far.
  virtual boost::asio::awaitable<errors::Error> flush() = 0;

  // The status fixed so far, 0 when none.
  virtual int status() const = 0;

  // Hands the connection to the handler, which then speaks on it directly until it
  // returns; the server writes nothing more and closes the connection afterwards. Null
  // when the writer has no connection (tests) or has already written something.
  virtual HijackedConnection* hijack() { return nullptr; }
};

// Answers with a plain-text error: "Content-Type" "text/plain; charset=utf-8",
// "X-Content-Type-Options" "nosniff", the status, and the text followed by a line feed.
boost::asio::awaitable<void> writeError(ResponseWriter& w, std::string_view text, int status);

}  // namespace web
