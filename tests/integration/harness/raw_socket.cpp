/*
 * Drives one blocking TCP socket by hand, with poll in front of each read to bound the wait. The
 * read methods differ in what ends them: one chunk, the peer's close before a deadline, or a pause
 * in the data. serviceReadEverything looks at the other end instead, through the kernel's socket
 * tables, and pairs with localPort to pick out the connection.
 */
#include "integration/harness/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// The most one recv takes; anything beyond it stays in the kernel for the next read.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

RawSocket::RawSocket(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // A failure is recorded rather than thrown, so a test can check connected() itself.
  connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) ::close(fd_);
}

int RawSocket::localPort() const {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
  return ntohs(addr.sin_port);
}

void RawSocket::shutdownSend() { ::shutdown(fd_, SHUT_WR); }

bool serviceReadEverything(int servicePort, int clientPort) {
  char local[16];
  char remote[16];
  // The tables print ports as four upper-case hex digits: port 8080 is ":1F90".
  std::snprintf(local, sizeof local, ":%04X ", servicePort);
  std::snprintf(remote, sizeof remote, ":%04X ", clientPort);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
      // "sl local_address rem_address st tx_queue:rx_queue ..."
      std::istringstream fields(line);
      std::string sl, localAddress, remoteAddress, state, queues;
      fields >> sl >> localAddress >> remoteAddress >> state >> queues;
      // Only the ports are compared, not the addresses. The client's own row has the two ports the
      // other way round, so it does not match.
      if ((localAddress + " ").ends_with(local) && (remoteAddress + " ").ends_with(remote)) {
        // The part after the colon is the receive queue in hex: "00000000:0000001A" means 26 bytes
        // still unread, hence false.
        return queues.substr(queues.find(':') + 1) == "00000000";
      }
    }
  }
  // No row for the connection also gives false, so true requires a socket that was found with an
  // empty queue.
  return false;
}

bool RawSocket::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that would kill the test.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawSocket::readable(std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  // poll also reports a hang-up or an error, so a closed connection counts as readable.
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

std::string RawSocket::readSome(std::chrono::milliseconds wait) {
  if (!readable(wait)) return "";
  char chunk[kReadChunk];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> RawSocket::readUntilClosed(std::chrono::milliseconds deadline) {
  std::string out;
  const auto until = Clock::now() + deadline;
  for (;;) {
    // The time left is worked out anew for each read, so a peer that trickles data cannot stretch
    // the deadline. On a timeout the bytes gathered so far are dropped.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0 || !readable(left)) return std::nullopt;
    char chunk[kReadChunk];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return out;  // end of stream, or reset
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string RawSocket::readUntilQuiet(std::chrono::milliseconds quiet) {
  std::string out;
  char chunk[kReadChunk];
  // The wait starts over after each chunk, so there is no limit on the total time while data keeps
  // coming.
  while (readable(quiet)) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace harness
