#include "pkg/web/connection.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/stacktrace.hpp>
#include <fmt/format.h>

#include "pkg/log/log.h"
#include "pkg/text/ascii.h"
#include "pkg/web/client_gone.h"
#include "pkg/web/request_parser.h"

namespace web {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kDrainChunk = 16 * 1024;         // one read of an unread body being drained
constexpr std::size_t kFlushThreshold = 64 * 1024;      // buffered body bytes before streaming
constexpr std::size_t kMaxDrain = 256 * 1024;           // unread body drained to keep a connection

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request";
constexpr std::string_view kHeaderTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "431 Request Header Fields Too Large";
constexpr std::string_view kRequestTimeout =
    "HTTP/1.1 408 Request Timeout\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "408 Request Timeout";

void appendReasonPhrase(std::string& out, int status) {
  auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
  if (reason == "<unknown-status>") {
    fmt::format_to(std::back_inserter(out), "status code {}", status);
  } else {
    out.append(reason.data(), reason.size());
  }
}

// "Wed, 23 Dec 2026 06:34:56 GMT", recomputed at most once a second per thread.
const std::string& currentHttpDate() {
  thread_local std::time_t cachedAt = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cachedAt) {
    std::tm t{};
    gmtime_r(&now, &t);
    char out[64];
    std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &t);
    cached = out;
    cachedAt = now;
  }
  return cached;
}

// A header value may not break the response apart.
void appendHeaderValue(std::string& out, std::string_view v) {
  const std::size_t start = out.size();
  out.append(v);
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

// The decimal text of `value`, appended.
void appendDecimal(std::string& out, std::uint64_t value) {
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

bool bodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

std::string remoteText(const tcp::socket& socket) {
  beast::error_code ignored;
  auto endpoint = socket.remote_endpoint(ignored);
  if (endpoint.address().is_v6() && endpoint.address().to_v6().is_v4_mapped()) {
    return fmt::format("{}:{}",
                       asio::ip::make_address_v4(asio::ip::v4_mapped, endpoint.address().to_v6()).to_string(),
                       endpoint.port());
  }
  if (endpoint.address().is_v6()) return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

class Connection;

class ConnectionBodyReader : public BodyReader {
 public:
  ConnectionBodyReader(Connection& c) : conn_(c) {}
  asio::awaitable<errors::Result<std::size_t>> readSome(char* buffer, std::size_t size) override;
  void finishWithin(std::chrono::milliseconds limit) override;

 private:
  Connection& conn_;
};

class ConnectionResponseWriter : public ResponseWriter {
 public:
  ConnectionResponseWriter(Connection& c, bool head, bool keepAlive)
      : conn_(c), head_(head), keepAlive_(keepAlive) {}

  Headers& header() override { return headers_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  int status() const override { return status_; }
  asio::awaitable<errors::Error> write(std::string_view data) override;
  asio::awaitable<errors::Error> flush() override { co_return co_await send(false); }
  asio::awaitable<errors::Error> writeFile(int fd, std::int64_t offset, std::int64_t length) override;

  // Sends what is left; after this the response is complete on the wire.
  asio::awaitable<errors::Error> finish();

  HijackedConnection* hijack() override;
  bool hijacked() const { return hijacked_.has_value(); }

  bool keepAlive() const { return keepAlive_ && !failed_; }
  void forceClose() { keepAlive_ = false; }

 private:
  asio::awaitable<errors::Error> send(bool final);
  std::string headerBlock(bool final);

  Connection& conn_;
  bool head_;
  bool keepAlive_;
  Headers headers_;
  int status_ = 0;
  std::string buffer_;
  bool headerSent_ = false;
  bool chunked_ = false;
  bool failed_ = false;
  std::int64_t declaredLength_ = -1;  // the handler's Content-Length, once seen
  std::int64_t bodyBytes_ = 0;
  std::optional<HijackedConnection> hijacked_;
};

class Connection : public ConnectionSlot {
 public:
  Connection(tcp::socket socket, std::int64_t acceptedAt, const Handler& handler, const ServerOptions& options,
             LoopConnections& loop)
      : ConnectionSlot(loop, acceptedAt), socket_(std::move(socket)), handler_(handler), options_(options) {}

  asio::awaitable<void> serve();

  tcp::socket& socket() { return socket_; }
  beast::flat_buffer& buffer() { return buffer_; }
  RequestParser& parser() { return *parser_; }
  const ServerOptions& options() const { return options_; }
  DrainNotice& drainNotice() { return drainNotice_; }
  void finishBodyWithin(std::chrono::milliseconds limit) { bodyDeadline_ = deadlineIn(limit); }
  bool expectContinue = false;

  // One step of reading a request: parses what the buffer holds and, where the parser
  // needs more, reads from the socket once and parses that. Gives the errors beast's own
  // read_some gives (need_buffer when the body destination is full, end_of_stream for a
  // connection closed between requests, partial_message inside one), and timed_out once
  // the connection's wait was cut short (a deadline, an eviction, the drain).
  asio::awaitable<beast::error_code> readSome();
  // Reads until the parser has the whole header.
  asio::awaitable<beast::error_code> readHeader();
  // Writes `pieces` whole, within the send limit; false when that failed.
  asio::awaitable<bool> writeAll(std::span<const asio::const_buffer> pieces);

 protected:
  void interrupt() override {
    beast::error_code ignored;
    socket_.cancel(ignored);
  }
  void drainSession() override { drainNotice_.notify(); }
  bool hasUnreadBytes() override {
    if (buffer_.size() > 0) return true;
    char byte;
    return ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  // The stream ending (or being reset) means the client has gone. Once the request was read
  // whole, bytes that follow are a pipelined request and say nothing; while its body is still
  // unread (waiting for its share of the large-body budget, say) those bytes are the body, and
  // only the end of the stream behind them tells.
  void checkPeer() override {
    if (!parser_ || peerEnded_ || clientGone_.stop_requested()) return;
    bool gone = false;
    if (parser_->is_done()) {
      char byte;
      const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      gone = n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE));
    } else {
      pollfd watched{socket_.native_handle(), POLLRDHUP, 0};
      gone = ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    if (gone) clientGone_.request_stop();
  }

 public:
  ~Connection() override { leave(); }

 private:
  // Ends the connection after its last answer: no longer counted, then the end of stream.
  void endConnection() {
    leave();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }
  asio::awaitable<void> writeRaw(std::string_view text);
  asio::awaitable<bool> drainBody();

  tcp::socket socket_;
  const Handler& handler_;
  const ServerOptions& options_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::string remote_;
  DrainNotice drainNotice_;
  bool peerEnded_ = false;  // a read has met the end of the client's stream
  std::stop_source clientGone_;  // of the request being handled
  Ticks bodyDeadline_ = kNever;  // when the body must have arrived whole, if it must
};

asio::awaitable<beast::error_code> Connection::readSome() {
  RequestParser& p = *parser_;
  beast::error_code ec;
  for (;;) {
    if (expiry() != ConnectionExpiry::kNone) co_return asio::error::timed_out;
    if (buffer_.size() > 0) {
      const std::size_t used = p.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec != bhttp::error::need_more) co_return ec;
      ec = {};
    }
    const std::size_t room = std::min<std::size_t>(
        std::max<std::size_t>(512, buffer_.capacity() - buffer_.size()), 65536);
    // The head's deadline runs from its start; a body's from each read.
    const bool body = phase() == ConnectionPhase::kBusy;
    if (body) {
      arm(options_.bodyTimeout);
      capDeadline(bodyDeadline_);
    }
    // Once a read has met the end of the stream, Asio does not try the socket again but
    // waits for a readiness event that has already been delivered: never read past it.
    beast::error_code readEc = asio::error::eof;
    std::size_t n = 0;
    if (!peerEnded_) {
      std::tie(readEc, n) =
          co_await socket_.async_read_some(buffer_.prepare(room), asio::as_tuple(asio::use_awaitable));
    }
    if (body) disarm();
    if (expiry() != ConnectionExpiry::kNone) co_return asio::error::timed_out;
    if (readEc == asio::error::eof) {
      peerEnded_ = true;
      if (!p.got_some()) co_return bhttp::error::end_of_stream;
      p.put_eof(ec);  // a body that runs to the end of the connection ends here
      co_return ec;
    }
    if (readEc) co_return readEc;
    buffer_.commit(n);
    if (phase() == ConnectionPhase::kIdle) headStarted();
  }
}

asio::awaitable<beast::error_code> Connection::readHeader() {
  RequestParser& p = *parser_;
  while (!p.is_header_done()) {
    if (beast::error_code ec = co_await readSome()) co_return ec;
  }
  co_return beast::error_code{};
}

asio::awaitable<bool> Connection::writeAll(std::span<const asio::const_buffer> pieces) {
  arm(options_.sendTimeout);
  auto [ec, n] = co_await asio::async_write(socket_, pieces, asio::as_tuple(asio::use_awaitable));
  disarm();
  co_return !ec && expiry() == ConnectionExpiry::kNone;
}

void ConnectionBodyReader::finishWithin(std::chrono::milliseconds limit) { conn_.finishBodyWithin(limit); }

asio::awaitable<errors::Result<std::size_t>> ConnectionBodyReader::readSome(char* buffer,
                                                                            std::size_t size) {
  RequestParser& p = conn_.parser();
  if (p.is_done() || size == 0) co_return errors::Result<std::size_t>{0, {}};
  if (conn_.expectContinue) {
    conn_.expectContinue = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    const asio::const_buffer piece = asio::buffer(kContinue);
    if (!co_await conn_.writeAll(std::span<const asio::const_buffer>(&piece, 1))) {
      co_return errors::Result<std::size_t>{0, errors::New("http: could not send 100 Continue")};
    }
  }
  p.dest = buffer;
  p.destSize = size;
  p.copied = 0;
  while (p.copied == 0 && !p.is_done()) {
    beast::error_code ec = co_await conn_.readSome();
    if (ec == bhttp::error::need_buffer) break;
    if (ec) {
      if (ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream ||
          ec == asio::error::eof) {
        co_return errors::Result<std::size_t>{p.copied, errors::New("unexpected EOF")};
      }
      if (ec == asio::error::timed_out) {
        co_return errors::Result<std::size_t>{p.copied, errors::New("http: request body read timed out")};
      }
      co_return errors::Result<std::size_t>{p.copied, errors::New(ec.message())};
    }
  }
  std::size_t n = p.copied;
  p.dest = nullptr;
  p.destSize = 0;
  co_return errors::Result<std::size_t>{n, {}};
}

asio::awaitable<errors::Error> ConnectionResponseWriter::write(std::string_view data) {
  if (failed_) co_return errors::New("connection closed");
  if (status_ == 0) status_ = 200;
  if (!bodyAllowed(status_)) co_return errors::Error();
  if (head_) {
    // Counted for the Content-Length a GET would carry, but never sent.
    bodyBytes_ += static_cast<std::int64_t>(data.size());
    co_return errors::Error();
  }
  if (declaredLength_ < 0 && !headerSent_) {
    auto declared = headers_.get("Content-Length");
    if (!declared.empty()) declaredLength_ = std::strtoll(std::string(declared).c_str(), nullptr, 10);
  }
  if (declaredLength_ >= 0) {
    // Never send more than the declared length: the excess would read as the next response.
    std::int64_t room = declaredLength_ - bodyBytes_;
    if (room <= 0) co_return errors::New("http: wrote more than the declared Content-Length");
    if (static_cast<std::int64_t>(data.size()) > room) data = data.substr(0, static_cast<std::size_t>(room));
  }
  bodyBytes_ += static_cast<std::int64_t>(data.size());
  buffer_.append(data);
  if (buffer_.size() >= kFlushThreshold) co_return co_await send(false);
  co_return errors::Error();
}

std::string ConnectionResponseWriter::headerBlock(bool final) {
  if (status_ == 0) status_ = 200;
  const bool http11 = conn_.parser().version >= 11;
  // A draining server makes every answer the last of its connection.
  if (conn_.draining()) keepAlive_ = false;
  // The fields this writer adds itself go straight into the text, after the handler's.
  std::string_view framing;
  bool contentLength = false;
  bool allowed = bodyAllowed(status_);
  if (allowed && !headers_.has("Content-Length") && !headers_.has("Transfer-Encoding")) {
    if (final) {
      contentLength = true;
    } else if (http11) {
      chunked_ = true;
      framing = "Transfer-Encoding: chunked\r\n";
    } else {
      keepAlive_ = false;  // the end of the body is the end of the connection
    }
  }
  const bool date = !headers_.has("Date");
  std::string_view connection;
  if (!keepAlive_) {
    headers_.erase("Connection");
    connection = "Connection: close\r\n";
  } else if (!http11) {
    headers_.erase("Connection");
    connection = "Connection: keep-alive\r\n";
  }
  std::string out;
  out.reserve(256);
  out += http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  appendDecimal(out, static_cast<std::uint64_t>(status_));
  out += ' ';
  appendReasonPhrase(out, status_);
  out += "\r\n";
  for (const auto& f : headers_.fields()) {
    out += f.name;
    out += ": ";
    appendHeaderValue(out, f.value);
    out += "\r\n";
  }
  if (contentLength) {
    out += "Content-Length: ";
    appendDecimal(out, head_ ? static_cast<std::uint64_t>(bodyBytes_) : buffer_.size());
    out += "\r\n";
  }
  out += framing;
  if (date) {
    out += "Date: ";
    out += currentHttpDate();
    out += "\r\n";
  }
  out += connection;
  out += "\r\n";
  return out;
}

asio::awaitable<errors::Error> ConnectionResponseWriter::send(bool final) {
  if (failed_) co_return errors::New("connection closed");
  std::string head;
  if (!headerSent_) {
    head = headerBlock(final);
    headerSent_ = true;
  }
  std::string chunkHead;
  std::array<asio::const_buffer, 5> pieces;
  std::size_t count = 0;
  if (!head.empty()) pieces[count++] = asio::buffer(head);
  if (!buffer_.empty()) {
    if (chunked_) {
      chunkHead = fmt::format("{:x}\r\n", buffer_.size());
      pieces[count++] = asio::buffer(chunkHead);
      pieces[count++] = asio::buffer(buffer_);
      pieces[count++] = asio::buffer("\r\n", 2);
    } else {
      pieces[count++] = asio::buffer(buffer_);
    }
  }
  if (final && chunked_) pieces[count++] = asio::buffer("0\r\n\r\n", 5);
  if (count == 0) co_return errors::Error();
  const bool sent = co_await conn_.writeAll(std::span<const asio::const_buffer>(pieces.data(), count));
  buffer_.clear();
  if (!sent) {
    failed_ = true;
    co_return errors::New("connection closed");
  }
  co_return errors::Error();
}

// With a declared length the bytes go from the file to the socket without passing
// through user space; otherwise (chunked framing) they are copied like any body.
asio::awaitable<errors::Error> ConnectionResponseWriter::writeFile(int fd, std::int64_t offset,
                                                                   std::int64_t length) {
  if (failed_) co_return errors::New("connection closed");
  if (status_ == 0) status_ = 200;
  if (head_ || !bodyAllowed(status_) || length <= 0) co_return errors::Error();
  if (declaredLength_ < 0 && !headerSent_) {
    auto declared = headers_.get("Content-Length");
    if (!declared.empty()) declaredLength_ = std::strtoll(std::string(declared).c_str(), nullptr, 10);
  }
  if (declaredLength_ < 0 || chunked_) co_return co_await ResponseWriter::writeFile(fd, offset, length);
  length = std::min(length, declaredLength_ - bodyBytes_);
  if (length <= 0) co_return errors::New("http: wrote more than the declared Content-Length");
  tcp::socket& socket = conn_.socket();
  // Corked, the head and the file's first bytes leave in the same segments instead of the
  // head going out alone.
  int one = 1, zero = 0;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &one, sizeof one);
  struct Uncork {
    int fd;
    int* off;
    ~Uncork() { ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, off, sizeof *off); }
  } uncork{socket.native_handle(), &zero};
  if (auto err = co_await send(false)) co_return err;  // the head and anything buffered first

  beast::error_code ec;
  socket.native_non_blocking(true, ec);
  off_t position = static_cast<off_t>(offset);
  while (length > 0) {
    ssize_t n = ::sendfile(socket.native_handle(), fd, &position,
                           static_cast<std::size_t>(std::min<std::int64_t>(length, 1 << 30)));
    if (n > 0) {
      length -= n;
      bodyBytes_ += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      conn_.arm(conn_.options().sendTimeout);
      auto [wec] = co_await socket.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
      conn_.disarm();
      if (wec || conn_.expiry() != ConnectionExpiry::kNone) {
        failed_ = true;
        co_return errors::New(wec ? wec.message() : "http: answer write timed out");
      }
      continue;
    }
    // The file ended early or the socket failed: the answer cannot be completed.
    failed_ = true;
    co_return errors::New(n == 0 ? "unexpected end of file" : std::strerror(errno));
  }
  co_return errors::Error();
}

HijackedConnection* ConnectionResponseWriter::hijack() {
  if (headerSent_ || !buffer_.empty() || hijacked_) return nullptr;
  hijacked_.emplace(HijackedConnection{conn_.socket(), conn_.buffer(), &conn_.drainNotice()});
  conn_.becomeSession();
  return &*hijacked_;
}

asio::awaitable<errors::Error> ConnectionResponseWriter::finish() {
  // A body cut short of its declared length leaves the client waiting for the rest:
  // the connection has to end with it.
  if (!head_ && bodyAllowed(status_ == 0 ? 200 : status_) && declaredLength_ >= 0 &&
      bodyBytes_ != declaredLength_) {
    keepAlive_ = false;
  }
  co_return co_await send(true);
}

asio::awaitable<void> Connection::writeRaw(std::string_view text) {
  const asio::const_buffer piece = asio::buffer(text);
  co_await writeAll(std::span<const asio::const_buffer>(&piece, 1));
}

// Reads what the handler left of the body, so that the next request can follow.
// Returns false when the connection has to close instead.
asio::awaitable<bool> Connection::drainBody() {
  RequestParser& p = *parser_;
  if (p.is_done()) co_return true;
  if (expectContinue) co_return false;  // the client waits for us before sending it
  if (expiry() != ConnectionExpiry::kNone) co_return false;
  // A long rest is not worth reading: the answer goes out at once and the connection ends.
  if (auto left = p.content_length_remaining(); left && *left > kMaxDrain) co_return false;
  std::vector<char> scratch(kDrainChunk);
  std::size_t total = 0;
  while (!p.is_done()) {
    p.dest = scratch.data();
    p.destSize = scratch.size();
    p.copied = 0;
    beast::error_code ec = co_await readSome();
    if (ec && ec != bhttp::error::need_buffer) co_return false;
    total += p.copied;
    if (total > kMaxDrain) co_return false;
  }
  co_return true;
}

asio::awaitable<void> Connection::serve() {
  beast::error_code ignored;
  remote_ = remoteText(socket_);
  socket_.set_option(tcp::no_delay(true), ignored);

  for (;;) {
    waitForRequest();
    // Pipelined bytes of the next request are there already: its head is under way.
    if (buffer_.size() > 0) headStarted();
    parser_.emplace();
    RequestParser& p = *parser_;
    p.header_limit(static_cast<std::uint32_t>(options_.headerLimit));
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    p.eager(false);

    beast::error_code ec = co_await readHeader();
    if (ec) {
      if (ec == asio::error::timed_out) {
        // A head that began and did not end in time is answered; a connection that sent
        // nothing (or was evicted, or closed by the drain) just closes.
        if (expiry() == ConnectionExpiry::kTimedOut && phase() == ConnectionPhase::kHead) {
          disarm();
          co_await writeRaw(kRequestTimeout);
        }
      } else if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
                 ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
        // the client has gone
      } else if (ec == bhttp::error::header_limit) {
        becomeBusy();
        co_await writeRaw(kHeaderTooLarge);
      } else if (ec == bhttp::error::partial_message) {
        // the client went away in the middle of a header: nobody to answer
      } else {
        becomeBusy();
        co_await writeRaw(kBadRequest);
      }
      endConnection();
      co_return;
    }
    becomeBusy();

    Request request;
    request.method = std::move(p.method);
    request.target = std::move(p.target);
    request.version = p.version;
    request.headers = std::move(p.headers);
    request.remoteAddress = remote_;
    if (auto len = p.content_length()) request.contentLength = static_cast<std::int64_t>(*len);
    request.chunked = p.chunked();
    if (!parseTarget(request.target, request) ||
        (request.version >= 11 && !request.headers.has("Host"))) {
      co_await writeRaw(kBadRequest);
      endConnection();
      co_return;
    }
    expectContinue = request.version >= 11 &&
                     text::equalsIgnoreCase(request.headers.get("Expect"), "100-continue") &&
                     !p.is_done();

    ConnectionBodyReader body(*this);
    request.body = &body;
    // A source whose stop was never requested serves the next request too.
    if (clientGone_.stop_requested()) clientGone_ = std::stop_source();
    bodyDeadline_ = kNever;
    const context::Context requestContext = clientGoneContext(context::background(), clientGone_.get_token());
    request.ctx = &requestContext;
    ConnectionResponseWriter writer(*this, request.method == "HEAD", p.keep_alive());

    std::exception_ptr fault;
    try {
      co_await handler_(writer, request);
    } catch (...) {
      fault = std::current_exception();
    }
    if (fault) {
      std::string what;
      try {
        std::rethrow_exception(fault);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
        what = "unknown fault";
      }
      logging::print(fmt::format("http: panic serving {}: {}\n{}", remote_, what,
                                 boost::stacktrace::to_string(boost::stacktrace::stacktrace())));
      co_return;  // closes the connection without an answer
    }

    if (writer.hijacked()) {
      leave();
      socket_.close(ignored);  // the handler has spoken its protocol to the end
      co_return;
    }
    // A body that timed out leaves the connection unusable: answer, then close.
    if (expiry() != ConnectionExpiry::kNone || !co_await drainBody()) writer.forceClose();
    auto err = co_await writer.finish();
    if (err || !writer.keepAlive() || draining()) {
      endConnection();
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> serveConnection(tcp::socket socket, std::int64_t acceptedAt, const Handler& handler,
                                      const ServerOptions& options, LoopConnections& loop) {
  Connection connection(std::move(socket), acceptedAt, handler, options, loop);
  co_await connection.serve();
}

}  // namespace web
