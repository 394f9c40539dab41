#include "transport/websocket_connection.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "graph/runtime/errors.h"
#include "graph/runtime/json_writer.h"
#include "graph/runtime/prepare.h"
#include "pkg/context/stop.h"
#include "pkg/log/log.h"
#include "pkg/text/ascii.h"
#include "pkg/web/headers.h"
#include "transport/websocket_codec.h"
#include "transport/websocket_transport.h"

namespace transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using graph::runtime::GraphqlError;
using graph::runtime::JsonValue;

namespace {

// Context keys of this file; they match by address.
const char kInitPayloadKey = 0;

constexpr std::uint16_t kNormalClosure = 1000;
constexpr std::uint16_t kGoingAway = 1001;
constexpr std::uint16_t kProtocolError = 1002;
constexpr std::uint16_t kAbnormalClosure = 1006;
constexpr std::size_t kMaxCloseReason = 123;

}  // namespace

// The taken-over socket as the WebSocket stream's next layer: the bytes the HTTP server
// read past the upgrade request come first, then the socket's own.
class HijackedStream {
 public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;

  HijackedStream(tcp::socket& socket, std::string early) : socket_(socket), early_(std::move(early)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket& next_layer() noexcept { return socket_; }
  const tcp::socket& next_layer() const noexcept { return socket_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& target) {
          if (early_.empty()) {
            socket_.async_read_some(target, std::move(handler));
            return;
          }
          std::size_t n = asio::buffer_copy(target, asio::buffer(early_));
          early_.erase(0, n);
          asio::post(socket_.get_executor(), beast::bind_front_handler(std::move(handler), beast::error_code{}, n));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& source) {
          if (capture_ == nullptr) {
            socket_.async_write_some(source, std::move(handler));
            return;
          }
          std::size_t n = asio::buffer_size(source);
          std::size_t at = capture_->size();
          capture_->resize(at + n);
          asio::buffer_copy(asio::buffer(capture_->data() + at, n), source);
          asio::post(socket_.get_executor(), beast::bind_front_handler(std::move(handler), beast::error_code{}, n));
        },
        token, buffers);
  }

  // While set, writes go into `text` instead of the socket (the handshake's answer, which
  // the connection edits before sending it).
  void capture(std::string* text) { capture_ = text; }

 private:
  tcp::socket& socket_;
  std::string early_;
  std::string* capture_ = nullptr;
};

// The closing handshake's last step on the socket (found by argument-dependent lookup).
void teardown(beast::role_type role, HijackedStream& stream, beast::error_code& ec) {
  websocket::teardown(role, stream.next_layer(), ec);
}

template <class TeardownHandler>
void async_teardown(beast::role_type role, HijackedStream& stream, TeardownHandler&& handler) {
  websocket::async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

const JsonValue* websocketInitPayload(const context::Context& ctx) {
  const JsonValue* const* found = ctx.value<const JsonValue*>(&kInitPayloadKey);
  return found == nullptr ? nullptr : *found;
}

bool websocketOperationCancelled(const context::Context& ctx) { return context::stopRequested(ctx); }

namespace {

using Stream = websocket::stream<HijackedStream, false>;

// A wake-up for coroutines of one single-threaded executor: wait() returns after the
// next notify(), or at once after set().
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& ex) : timer_(ex, asio::steady_timer::time_point::max()) {}

  asio::awaitable<void> wait() {
    if (set_) co_return;
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  void notify() { timer_.cancel(); }
  void set() {
    set_ = true;
    timer_.cancel();
  }
  bool isSet() const { return set_; }

 private:
  asio::steady_timer timer_;
  bool set_ = false;
};

// Removes the "Server" field from the head of an HTTP answer.
void dropServerField(std::string& head) {
  for (std::size_t line = head.find("\r\n"); line != std::string::npos && line + 2 < head.size();
       line = head.find("\r\n", line + 2)) {
    std::size_t start = line + 2;
    if (head.size() - start >= 7 && text::equalsIgnoreCase(std::string_view(head).substr(start, 7), "Server:")) {
      std::size_t end = head.find("\r\n", start);
      if (end == std::string::npos) return;
      head.erase(start, end + 2 - start);
      return;
    }
  }
}

// The longest prefix of `text` of at most `limit` bytes that does not end inside a UTF-8
// sequence.
std::string cutUtf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

std::string errorsJson(const std::vector<GraphqlError>& errs) {
  graph::runtime::JsonWriter w;
  graph::runtime::writeErrors(w, errs);
  return w.take();
}

std::string jsonText(const JsonValue& value) {
  graph::runtime::JsonWriter w;
  w.value(value);
  return w.take();
}

// One operation between its start and its completion. Its cancellation is the stop token of
// its context: whatever waits on its behalf (a turn to run, a database connection) stops
// waiting when it is cancelled.
struct RunningOperation {
  RunningOperation(const context::Context& parent, std::string operationId)
      : id(std::move(operationId)), ctx(context::withStop(parent, stop.get_token())) {}

  bool cancelled() const { return stop.stop_requested(); }
  void cancel() { stop.request_stop(); }

  std::string id;
  std::stop_source stop;
  context::Context ctx;
  std::unique_ptr<WebsocketOperation> operation;  // destroyed before ctx
};

class Connection {
 public:
  Connection(web::HijackedConnection& conn, const web::Request& request, SubprotocolChoice choice,
             WebsocketExecutor& executor, const WebsocketSettings& settings)
      : request_(request),
        choice_(choice),
        executor_(executor),
        settings_(settings),
        ws_(conn.socket, std::string(static_cast<const char*>(conn.buffer.data().data()), conn.buffer.size())),
        drain_(conn.drain),
        ex_(conn.socket.get_executor()),
        codec_(choice.protocol),
        writerWake_(ex_),
        capacity_(ex_),
        done_(ex_),
        idle_(ex_),
        keepAliveTimer_(ex_),
        closeTimer_(ex_) {
    conn.buffer.consume(conn.buffer.size());
  }
  ~Connection() {
    if (drain_ != nullptr) drain_->onDrain({});
  }

  asio::awaitable<void> run();

 private:
  struct ReadResult {
    beast::error_code ec;
    DecodeResult decoded;
    std::size_t bytes = 0;  // the message's size
  };

  bool legacy() const { return choice_.protocol == WebsocketSubprotocol::kGraphqlWs; }
  bool decodesOffLoop(std::size_t messageBytes) const {
    return settings_.decodePool != nullptr && messageBytes >= settings_.largeMessageBytes;
  }

  void spawn(asio::awaitable<void> task);
  asio::awaitable<ReadResult> readMessage();
  asio::awaitable<bool> initialise();
  asio::awaitable<void> readLoop();
  asio::awaitable<void> writer();
  asio::awaitable<void> keepAlive();
  asio::awaitable<void> closeWhenDone();
  asio::awaitable<void> closeDeadline();
  asio::awaitable<void> runOperation(std::shared_ptr<RunningOperation> op);

  void send(MessageKind kind, std::string_view id = {}, std::string_view payload = {});
  void sendConnectionError(std::string message);
  // `error` for an operation: its last message under "graphql-transport-ws", where an
  // error ends the operation; "graphql-ws" follows it with `complete`.
  void failOperation(std::string_view id, std::string_view errors);
  void close(std::uint16_t code, std::string_view reason);
  // Whatever waits on behalf of a running operation stops waiting: nobody will take its answer.
  void cancelOperations();
  asio::awaitable<void> startOperation(WebsocketMessage message, std::size_t messageBytes);
  void stopOperation(const std::string& id);
  void finishOperation(const std::shared_ptr<RunningOperation>& op);
  // The server drains: no new operation starts, and the connection closes with 1001 once
  // the running ones are done.
  void goAway();
  bool full() const {
    return running_.size() >= settings_.maxRunningOperations || queuedBytes_ >= settings_.maxQueuedBytes;
  }

  const web::Request& request_;
  SubprotocolChoice choice_;
  WebsocketExecutor& executor_;
  const WebsocketSettings& settings_;
  Stream ws_;
  web::DrainNotice* drain_;
  bool goingAway_ = false;
  asio::any_io_executor ex_;
  WebsocketCodec codec_;
  beast::flat_buffer readBuffer_;

  std::optional<JsonValue> initPayload_;
  std::optional<context::Context> connectionCtx_;  // the base of every operation's context

  // Everything below is touched only on the connection's executor.
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  bool closed_ = false;
  std::optional<websocket::close_reason> closing_;  // what the writer sends last
  bool writerDone_ = false;
  bool pongReceived_ = false;
  std::unordered_map<std::string, std::shared_ptr<RunningOperation>> byId_;
  std::unordered_set<std::shared_ptr<RunningOperation>> running_;

  std::size_t tasks_ = 0;
  Signal writerWake_;  // a frame or the close was queued
  Signal capacity_;    // an operation ended or a frame left the queue
  Signal done_;        // the reader has ended: the connection's context is over
  Signal idle_;        // a task ended
  asio::steady_timer keepAliveTimer_;
  asio::steady_timer closeTimer_;
};

void Connection::spawn(asio::awaitable<void> task) {
  ++tasks_;
  asio::co_spawn(ex_, std::move(task), [this](std::exception_ptr fault) {
    if (fault) logging::printf("websocket: connection task failed: {}", graph::runtime::faultValue(fault));
    if (--tasks_ == 0) idle_.notify();
  });
}

asio::awaitable<void> Connection::run() {
  ws_.read_message_max(settings_.maxMessageBytes);
  ws_.auto_fragment(false);
  ws_.text(true);
  // The stream answers a client's close frame and ends the connection before the read
  // returns; the operations are cancelled first, so that once the client sees the end, none
  // of them holds a place in a queue (for a database connection, a turn to run).
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close) cancelOperations();
  });
  std::string protocol = choice_.named ? std::string(subprotocolName(choice_.protocol)) : std::string();
  ws_.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& res) {
    if (!protocol.empty()) res.set(http::field::sec_websocket_protocol, protocol);
  }));

  // The request passed checkUpgradeRequest(); the stream gets the fields it answers from
  // (it only checks that Host is present), all of bounded size.
  http::request<http::empty_body> upgrade(http::verb::get, "/", 11);
  upgrade.set(http::field::host, "localhost");
  upgrade.set(http::field::connection, "upgrade");
  upgrade.set(http::field::upgrade, "websocket");
  upgrade.set(http::field::sec_websocket_version, "13");
  upgrade.set(http::field::sec_websocket_key, request_.headers.get("Sec-WebSocket-Key"));
  // The stream always names itself in a "Server" field of its answer; the answer is
  // taken before it leaves and sent without that field.
  std::string answer;
  ws_.next_layer().capture(&answer);
  auto [acceptError] = co_await ws_.async_accept(upgrade, asio::as_tuple(asio::use_awaitable));
  ws_.next_layer().capture(nullptr);
  if (acceptError) co_return;
  dropServerField(answer);
  auto [writeError, written] =
      co_await asio::async_write(ws_.next_layer().next_layer(), asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
  if (writeError) co_return;

  spawn(writer());
  if (drain_ != nullptr) drain_->onDrain([this] { goAway(); });
  if (co_await initialise()) {
    if (legacy()) spawn(keepAlive());
    spawn(closeWhenDone());
    co_await readLoop();
  }
  done_.set();
  keepAliveTimer_.cancel();
  if (!closed_) close(kAbnormalClosure, "unexpected closure");  // every path above has closed already
  while (tasks_ > 0) co_await idle_.wait();
}

asio::awaitable<Connection::ReadResult> Connection::readMessage() {
  ReadResult result;
  readBuffer_.clear();
  auto [ec, n] = co_await ws_.async_read(readBuffer_, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    result.ec = ec;
    co_return result;
  }
  auto data = readBuffer_.cdata();
  const std::string_view text(static_cast<const char*>(data.data()), data.size());
  result.bytes = data.size();
  if (decodesOffLoop(result.bytes)) {
    result.decoded = co_await concurrency::offload(*settings_.decodePool, [this, text] { return codec_.decode(text); });
  } else {
    result.decoded = codec_.decode(text);
  }
  if (readBuffer_.capacity() > 64 * 1024) readBuffer_ = beast::flat_buffer();  // keep no large buffer idle
  co_return result;
}

asio::awaitable<bool> Connection::initialise() {
  ReadResult first = co_await readMessage();
  if (first.ec || first.decoded.failure == DecodeFailure::kServerOnlyType) {
    close(kProtocolError, "decoding error");
    co_return false;
  }
  if (first.decoded.failure == DecodeFailure::kInvalidJson) {
    sendConnectionError("invalid json");
    close(kProtocolError, "decoding error");
    co_return false;
  }
  WebsocketMessage& message = first.decoded.message;
  if (message.kind == MessageKind::kTerminate) {
    close(kNormalClosure, "terminated");
    co_return false;
  }
  if (message.kind != MessageKind::kInit) {
    sendConnectionError("unexpected message " + std::string(messageKindName(message.kind)));
    close(kProtocolError, "unexpected message");
    co_return false;
  }
  if (message.payload) {
    if (!message.payload->isObject() && !message.payload->isNull()) {
      close(kProtocolError, "decoding error");
      co_return false;
    }
    if (message.payload->isObject()) initPayload_ = std::move(*message.payload);
  }
  connectionCtx_.emplace(*request_.ctx, &kInitPayloadKey,
                         std::any(initPayload_ ? &*initPayload_ : static_cast<const JsonValue*>(nullptr)));
  send(MessageKind::kAck);
  send(MessageKind::kKeepAlive);
  co_return true;
}

asio::awaitable<void> Connection::readLoop() {
  for (;;) {
    while (!closed_ && full()) co_await capacity_.wait();
    if (closed_) co_return;
    ReadResult r = co_await readMessage();
    if (r.ec || r.decoded.failure != DecodeFailure::kNone) {
      close(kAbnormalClosure, "unexpected closure");
      co_return;
    }
    WebsocketMessage& message = r.decoded.message;
    switch (message.kind) {
      case MessageKind::kTerminate:
        close(kNormalClosure, "terminated");
        co_return;
      case MessageKind::kStart:
        co_await startOperation(std::move(message), r.bytes);
        break;
      case MessageKind::kStop:
        stopOperation(message.id);
        break;
      case MessageKind::kPing:
        send(MessageKind::kPong, {}, message.payload ? jsonText(*message.payload) : std::string());
        break;
      case MessageKind::kPong:
        pongReceived_ = true;
        break;
      default:
        sendConnectionError("unexpected message " + std::string(messageKindName(message.kind)));
        close(kProtocolError, "unexpected message");
        co_return;
    }
  }
}

void Connection::send(MessageKind kind, std::string_view id, std::string_view payload) {
  if (closed_) return;
  std::optional<std::string> frame = codec_.encode(kind, id, payload);
  if (!frame) return;  // not transmitted under this subprotocol
  queuedBytes_ += frame->size();
  queue_.push_back(std::move(*frame));
  writerWake_.notify();
}

void Connection::sendConnectionError(std::string message) {
  send(MessageKind::kConnectionError, {}, graph::runtime::errorJson(graph::runtime::makeError(std::move(message))));
}

void Connection::failOperation(std::string_view id, std::string_view errors) {
  send(MessageKind::kError, id, errors);
  if (legacy()) send(MessageKind::kComplete, id);
}

void Connection::close(std::uint16_t code, std::string_view reason) {
  if (closed_) return;
  closed_ = true;
  closing_.emplace(static_cast<websocket::close_code>(code), cutUtf8(reason, kMaxCloseReason));
  cancelOperations();
  writerWake_.notify();
  capacity_.notify();
  spawn(closeDeadline());
}

asio::awaitable<void> Connection::writer() {
  for (;;) {
    if (!queue_.empty()) {
      // Every frame queued by now is framed into one buffer and goes out in one write: an
      // operation's last response and its `complete` leave together.
      std::string batch;
      std::size_t framed = 0;
      ws_.next_layer().capture(&batch);
      while (!queue_.empty()) {
        std::string frame = std::move(queue_.front());
        queue_.pop_front();
        co_await ws_.async_write(asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
        framed += frame.size();
      }
      ws_.next_layer().capture(nullptr);
      // A failed write is ignored: the reader sees the connection fail.
      co_await asio::async_write(ws_.next_layer().next_layer(), asio::buffer(batch), asio::as_tuple(asio::use_awaitable));
      queuedBytes_ -= framed;
      capacity_.notify();
      continue;
    }
    if (closing_) break;
    co_await writerWake_.wait();
  }
  if (closing_->code == kAbnormalClosure) {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
  } else {
    co_await ws_.async_close(*closing_, asio::as_tuple(asio::use_awaitable));
  }
  writerDone_ = true;
  closeTimer_.cancel();
}

asio::awaitable<void> Connection::closeDeadline() {
  if (writerDone_) co_return;
  closeTimer_.expires_after(settings_.closeTimeout);
  co_await closeTimer_.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!writerDone_) {
    // The peer neither takes our frames nor answers the close: drop the connection; the
    // writer's pending operation ends with an error.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }
}

asio::awaitable<void> Connection::keepAlive() {
  while (!done_.isSet() && !closed_) {
    keepAliveTimer_.expires_after(settings_.keepAliveInterval);
    co_await keepAliveTimer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (done_.isSet() || closed_) break;
    send(MessageKind::kKeepAlive);
  }
}

asio::awaitable<void> Connection::closeWhenDone() {
  co_await done_.wait();
  close(kNormalClosure, "terminated");
}

asio::awaitable<void> Connection::startOperation(WebsocketMessage message, std::size_t messageBytes) {
  if (goingAway_) co_return;
  const std::string& id = message.id;
  std::optional<graph::runtime::RequestParams> params;
  if (message.payload) {
    const JsonValue& payload = *message.payload;
    errors::Result<graph::runtime::RequestParams> decoded;
    if (decodesOffLoop(messageBytes)) {
      decoded = co_await concurrency::offload(*settings_.decodePool,
                                              [&payload] { return graph::runtime::requestParamsFromJson(payload); });
    } else {
      decoded = graph::runtime::requestParamsFromJson(payload);
    }
    if (!decoded.err) params = std::move(decoded.value);
  }
  if (!params) {
    failOperation(id, errorsJson({graph::runtime::makeError("invalid json")}));
    co_return;
  }

  auto op = std::make_shared<RunningOperation>(*connectionCtx_, id);
  WebsocketPreparation prepared;
  std::exception_ptr fault;
  try {
    prepared = co_await executor_.prepare(op->ctx, std::move(*params), messageBytes);
  } catch (...) {
    fault = std::current_exception();
  }
  if (fault) {
    failOperation(id, errorsJson({executor_.recover(fault)}));
    co_return;
  }
  if (!prepared.operation) {
    if (graph::runtime::hasParseOrValidationCode(prepared.errors)) {
      failOperation(id, errorsJson(prepared.errors));
      co_return;
    }
    send(MessageKind::kData, id, graph::runtime::responseJson(graph::runtime::errorResponse(std::move(prepared.errors))));
    send(MessageKind::kComplete, id);
    co_return;
  }
  // Closed while it was being prepared: the close cancelled the running operations without it.
  if (closed_) co_return;
  op->operation = std::move(prepared.operation);
  // A second operation under a running id takes the id over; the first still completes
  // and is still cancelled by a close.
  byId_[id] = op;
  running_.insert(op);
  spawn(runOperation(std::move(op)));
}

void Connection::cancelOperations() {
  for (const auto& op : running_) op->cancel();
}

void Connection::stopOperation(const std::string& id) {
  auto it = byId_.find(id);
  if (it != byId_.end()) it->second->cancel();
}

asio::awaitable<void> Connection::runOperation(std::shared_ptr<RunningOperation> op) {
  bool failed = false;
  while (!op->cancelled()) {
    std::optional<std::string> response;
    std::exception_ptr fault;
    try {
      response = co_await op->operation->next();
    } catch (...) {
      fault = std::current_exception();
    }
    if (fault) {
      GraphqlError record = executor_.recover(fault);  // logs the fault also when nobody listens
      if (!op->cancelled()) {
        failOperation(op->id, errorsJson({std::move(record)}));
        failed = true;
      }
      break;
    }
    if (!response) break;
    if (!op->cancelled()) send(MessageKind::kData, op->id, *response);
  }
  if (!failed) send(MessageKind::kComplete, op->id);
  finishOperation(op);
}

void Connection::finishOperation(const std::shared_ptr<RunningOperation>& op) {
  auto it = byId_.find(op->id);
  if (it != byId_.end() && it->second == op) byId_.erase(it);
  running_.erase(op);
  capacity_.notify();
  if (goingAway_ && running_.empty()) close(kGoingAway, "going away");
}

void Connection::goAway() {
  goingAway_ = true;
  if (running_.empty()) close(kGoingAway, "going away");
}

}  // namespace

asio::awaitable<void> runWebsocketConnection(web::HijackedConnection& connection, const web::Request& request,
                                             SubprotocolChoice choice, WebsocketExecutor& executor,
                                             const WebsocketSettings& settings) {
  Connection conn(connection, request, choice, executor, settings);
  co_await conn.run();
}

}  // namespace transport
