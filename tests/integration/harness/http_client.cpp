/*
 * Speaks plain HTTP/1.1 to a server on the loopback address, over one blocking socket held as long
 * as the client object lives. Bytes received land in one buffer, and lines, chunks and bodies are
 * cut from its front, so what follows a framed response stays there for the next read. Responses
 * must therefore be read in the order their requests were sent. Failures to connect or send,
 * timeouts and a close inside a framed response surface as exceptions.
 */
#include "integration/harness/http_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <strings.h>

namespace harness {

// Names compare without regard to case; of repeated headers the first received wins.
std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponse::headerValues(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(v);
  }
  return out;
}

HttpClient::HttpClient(int port) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    // A constructor that throws gets no destructor call, so the socket is closed here.
    fd_ = -1;
    throw std::runtime_error("connect failed");
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{20, 0};  // a hung server fails the test instead of hanging it
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

HttpClient::~HttpClient() {
  if (fd_ >= 0) ::close(fd_);
}

// One send may take only part of the bytes, so it repeats from the offset reached. MSG_NOSIGNAL
// turns a write to a closed connection into an error instead of a SIGPIPE that would end the
// process.
void HttpClient::sendRaw(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("send failed");
    }
    off += static_cast<size_t>(n);
  }
}

// True once bytes were added to the buffer; false at the end of the stream or on an error such as
// a reset. Running into the receive timeout throws, so a silent server is not mistaken for a
// closed one.
bool HttpClient::fill() {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw std::runtime_error("read timed out");
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

std::string HttpClient::readLine() {
  for (;;) {
    auto pos = buffer_.find("\r\n");
    if (pos != std::string::npos) {
      std::string line = buffer_.substr(0, pos);
      buffer_.erase(0, pos + 2);
      return line;
    }
    if (!fill()) throw std::runtime_error("connection closed inside a response head");
  }
}

std::string HttpClient::readUntilClosed() {
  while (fill()) {
  }
  std::string out = std::move(buffer_);
  buffer_.clear();
  return out;
}

// Unread buffered bytes count as not closed. Otherwise it waits up to 5 s for an event, and peeks
// so that a byte that did arrive stays for the next read.
bool HttpClient::closedByServer() {
  if (!buffer_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 5000) <= 0) return false;
  char c;
  return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
}

HttpResponse HttpClient::readResponse(bool head, bool skipInterim) {
  HttpResponse r;
  std::string statusLine = readLine();
  // "HTTP/1.1 200 OK"
  auto sp1 = statusLine.find(' ');
  if (sp1 == std::string::npos) throw std::runtime_error("bad status line: " + statusLine);
  r.status = std::stoi(statusLine.substr(sp1 + 1, 3));
  // In "HTTP/1.1 200 OK" the space is at 8, the status at 9 to 11 and the reason from 13; without
  // a reason it stays empty.
  r.reason = statusLine.size() > sp1 + 5 ? statusLine.substr(sp1 + 5) : "";
  for (;;) {
    std::string line = readLine();
    if (line.empty()) break;
    auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  if (r.status >= 100 && r.status < 200) return skipInterim ? readResponse(head) : r;
  // These end at the head whatever their headers say; waiting for a body would block until the
  // timeout.
  if (head || r.status == 204 || r.status == 304 || r.status < 200) return r;
  if (auto te = r.header("Transfer-Encoding"); te && *te == "chunked") {
    for (;;) {
      // The size is hexadecimal, and parsing stops at a chunk extension: "1a;x=y" gives 26.
      size_t size = std::stoul(readLine(), nullptr, 16);
      if (size == 0) {
        readLine();
        break;
      }
      // The CRLF after the data is awaited and dropped too: a chunk of 5 needs 7 bytes buffered.
      while (buffer_.size() < size + 2) {
        if (!fill()) throw std::runtime_error("connection closed inside a chunk");
      }
      r.body.append(buffer_, 0, size);
      buffer_.erase(0, size + 2);
    }
  } else if (auto len = r.header("Content-Length")) {
    size_t size = std::stoul(*len);
    while (buffer_.size() < size) {
      if (!fill()) throw std::runtime_error("connection closed inside a body");
    }
    r.body = buffer_.substr(0, size);
    buffer_.erase(0, size);
  } else {
    // With neither header, the body runs until the server closes.
    while (fill()) {
    }
    r.body = std::move(buffer_);
    buffer_.clear();
  }
  return r;
}

HttpResponse HttpClient::request(const std::string& method, const std::string& target,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 const std::string& body) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                     std::to_string(port_) + "\r\n";
  for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  sendRaw(text);
  return readResponse(method == "HEAD");
}

HttpResponse fetch(int port, const std::string& method, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers,
                   const std::string& body) {
  HttpClient client(port);
  return client.request(method, target, headers, body);
}

}  // namespace harness
