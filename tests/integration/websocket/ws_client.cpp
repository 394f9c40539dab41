/*
 * Speaks the client side of a WebSocket connection on the loopback address, building frames by
 * hand so that a test controls the bytes. Outgoing data, the upgrade request included, passes
 * through sendRaw. Incoming data passes through one shared buffer: fill appends what the socket
 * delivers, and readers cut pieces off the front. upgrade or rawRequest has to come first, because
 * readFrame takes whatever is at the front of the buffer for a frame header. Bytes that arrive
 * behind the upgrade answer stay buffered for it.
 */
#include "integration/websocket/ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "pkg/text/ascii.h"

namespace ws_test {

// Joins the first two payload bytes, high byte first: 0x03 0xE8 gives 1000. Where char is signed,
// 0xE8 without the cast would widen to a negative number and set all the upper bits.
std::uint16_t Frame::closeCode() const {
  if (payload.size() < 2) return 0;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                    static_cast<unsigned char>(payload[1]));
}

std::string Frame::closeReason() const { return payload.size() < 2 ? std::string() : payload.substr(2); }

std::optional<std::string> UpgradeAnswer::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (text::equalsIgnoreCase(n, name)) return v;
  }
  return std::nullopt;
}

WsClient::WsClient(int port, std::chrono::milliseconds deadline) : deadline_(deadline) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run when a constructor throws, so the socket has to be closed here.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

WsClient::~WsClient() {
  if (fd_ >= 0) ::close(fd_);
}

void WsClient::sendRaw(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may accept only part of the bytes, so the loop goes on from sent. MSG_NOSIGNAL turns a
    // write to a closed connection into an exception here, where a SIGPIPE would end the test
    // process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("send failed: " + std::string(std::strerror(errno)));
    sent += static_cast<std::size_t>(n);
  }
}

bool WsClient::fill() {
  pollfd p{fd_, POLLIN, 0};
  // The deadline starts afresh with each call, so data arriving in several pieces may take longer
  // in total.
  int ready = ::poll(&p, 1, static_cast<int>(deadline_.count()));
  if (ready == 0) throw std::runtime_error("timed out waiting for the server");
  char chunk[65536];
  ssize_t n;
  do {
    n = ::recv(fd_, chunk, sizeof chunk, 0);
  } while (n < 0 && errno == EINTR);
  // A reset counts as the end of the stream, like an orderly close.
  if (n < 0 && errno == ECONNRESET) return false;
  if (n < 0) throw std::runtime_error("recv failed: " + std::string(std::strerror(errno)));
  if (n == 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::string WsClient::take(std::size_t n) {
  // Both calls stop at the end of the buffer, so rawRequest gets a shorter body when the
  // connection ends early.
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

UpgradeAnswer WsClient::upgrade(const std::string& protocols,
                                const std::vector<std::pair<std::string, std::string>>& extra,
                                const std::string& trailing, const std::string& target) {
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                    "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                    std::string(kSampleKey) + "\r\n";
  if (!protocols.empty()) req += "Sec-WebSocket-Protocol: " + protocols + "\r\n";
  for (const auto& [n, v] : extra) req += n + ": " + v + "\r\n";
  req += "\r\n";
  return rawRequest(req + trailing);
}

UpgradeAnswer WsClient::rawRequest(const std::string& request) {
  sendRaw(request);
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) throw std::runtime_error("connection ended before the answer's head: " + buffer_);
  }
  std::string head = take(end + 4);
  UpgradeAnswer answer;
  std::size_t lineEnd = head.find("\r\n");
  std::string statusLine = head.substr(0, lineEnd);
  // In "HTTP/1.1 101 Switching Protocols" the first space is at index 8, so the three characters
  // from 9 give 101.
  answer.status = std::stoi(statusLine.substr(statusLine.find(' ') + 1, 3));
  std::size_t pos = lineEnd + 2;
  // head ends with the blank line's own two bytes; stopping before them keeps that line from being
  // parsed as a field.
  while (pos < head.size() - 2) {
    std::size_t next = head.find("\r\n", pos);
    std::string line = head.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    answer.headers.emplace_back(line.substr(0, colon), value);
    pos = next + 2;
  }
  if (answer.status != 101) {
    std::size_t length = 0;
    if (auto cl = answer.header("Content-Length")) length = std::stoul(*cl);
    while (buffer_.size() < length) {
      if (!fill()) break;
    }
    answer.body = take(length);
  }
  return answer;
}

std::string WsClient::encodeFrame(std::uint8_t opcode, const std::string& payload, bool fin) {
  // The fixed seed repeats the same masks on every run, and a generator per thread lets clients on
  // several threads encode without a data race.
  static thread_local std::mt19937 random(12345);
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | opcode));
  std::size_t n = payload.size();
  // The top bit of the second byte marks the frame as masked. Lengths up to 125 fit beside it, 126
  // announces two length bytes and 127 eight, high byte first: 300 is written as 0xFE 0x01 0x2C.
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  unsigned char mask[4];
  for (unsigned char& m : mask) m = static_cast<unsigned char>(random() & 0xFF);
  out.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return out;
}

void WsClient::sendFrame(std::uint8_t opcode, const std::string& payload, bool fin) {
  sendRaw(encodeFrame(opcode, payload, fin));
}

void WsClient::sendClose(std::uint16_t code, const std::string& reason) {
  std::string body;
  body.push_back(static_cast<char>(code >> 8));
  body.push_back(static_cast<char>(code & 0xFF));
  sendFrame(kClose, body + reason);
}

std::optional<Frame> WsClient::readFrame() {
  // Only an end of stream at this point is reported as no frame; a later one, inside the frame,
  // throws.
  while (buffer_.size() < 2) {
    if (!fill()) return std::nullopt;
  }
  auto byte = [this](std::size_t i) { return static_cast<unsigned char>(buffer_[i]); };
  Frame f;
  f.fin = (byte(0) & 0x80) != 0;
  f.opcode = byte(0) & 0x0F;
  if ((byte(1) & 0x80) != 0) throw std::runtime_error("the server sent a masked frame");
  std::size_t headerSize = 2;
  std::uint64_t length = byte(1) & 0x7F;
  if (length == 126) headerSize = 4;
  if (length == 127) headerSize = 10;
  while (buffer_.size() < headerSize) {
    if (!fill()) throw std::runtime_error("connection ended inside a frame header");
  }
  if (length == 126) length = (std::uint64_t{byte(2)} << 8) | byte(3);
  if (length == 127) {
    length = 0;
    for (int i = 2; i < 10; ++i) length = (length << 8) | byte(static_cast<std::size_t>(i));
  }
  while (buffer_.size() < headerSize + length) {
    if (!fill()) throw std::runtime_error("connection ended inside a frame");
  }
  buffer_.erase(0, headerSize);
  f.payload = take(static_cast<std::size_t>(length));
  return f;
}

// Takes exactly one frame: a ping is not skipped but fails the call, as a close does.
std::string WsClient::readText() {
  std::optional<Frame> f = readFrame();
  if (!f) throw std::runtime_error("connection ended while a text frame was expected");
  if (f->opcode != kText) {
    throw std::runtime_error("expected a text frame, got opcode " + std::to_string(f->opcode) +
                             (f->isClose() ? " (close " + std::to_string(f->closeCode()) + " " + f->closeReason() + ")"
                                           : std::string()));
  }
  return f->payload;
}

std::vector<std::string> WsClient::readUntilEnd(std::optional<Frame>* close) {
  std::vector<std::string> texts;
  // Goes on past a close frame until the stream ends. Frames of other kinds are dropped, and pings
  // get no answer.
  for (;;) {
    std::optional<Frame> f = readFrame();
    if (!f) return texts;
    if (f->opcode == kText) texts.push_back(f->payload);
    if (f->isClose()) {
      if (close != nullptr) *close = f;
      // Answer as a client does, so that the server can finish its closing handshake.
      try {
        sendClose(f->closeCode());
        shutdownSend();
      } catch (const std::exception&) {
        // the server is gone already
      }
    }
  }
}

void WsClient::shutdownSend() { ::shutdown(fd_, SHUT_WR); }

void WsClient::reset() {
  // Lingering switched on with a time of zero makes close discard unsent data and send a reset.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  // Keeps the destructor from closing this number again, which may by then belong to another
  // descriptor.
  fd_ = -1;
}

}  // namespace ws_test
