// Any bytes sent to the HTTP server over a real loopback connection: the server's own
// connection loop reads them with its own parser (request heads, bodies by length or in
// chunks, pipelined requests) and answers or closes. The client half-closes after its
// bytes, so the server must close the connection in the end; one that neither answers
// nor closes within the time limit is reported as a hang.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pkg/log/log.h"
#include "pkg/web/server.h"

namespace {

constexpr int kAnswerSeconds = 10;  // far above what a 4 KiB input takes to answer
constexpr std::size_t kBodyLimit = 64 * 1024;

unsigned short gPort = 0;

// How far the handler got with the connection of the current input, for a hang's report.
std::atomic<int> gHandlerStage{0};
constexpr const char* kStages[] = {"no request reached the handler", "the handler reads the body",
                                   "the handler writes its answer", "the handler has returned"};

// A port nothing listens on now, from the kernel.
unsigned short freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("free port");
    std::abort();
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

int connectLoopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(gPort);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  // A signal (the fuzzer's timers) may interrupt the connect; the kernel goes on with it, so
  // wait for its outcome rather than connecting again.
  if (errno == EINTR) {
    pollfd watch{fd, POLLOUT, 0};
    int ready;
    do ready = ::poll(&watch, 1, 5000);
    while (ready < 0 && errno == EINTR);
    int fault = 0;
    socklen_t len = sizeof fault;
    if (ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &fault, &len) == 0 && fault == 0) return fd;
  }
  ::close(fd);
  return -1;
}

// Reads the body (so that every way of framing one is exercised) and answers with what
// the request held.
boost::asio::awaitable<void> answer(web::ResponseWriter& w, web::Request& r) {
  gHandlerStage = 1;
  errors::Result<std::string> body = co_await r.readBody(kBodyLimit);
  gHandlerStage = 2;
  w.header().set("Content-Type", "text/plain");
  w.writeHeader(body.err ? 413 : 200);
  co_await w.write(r.method + " " + r.path + " " + std::to_string(body.value.size()));
  gHandlerStage = 3;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logging::setWriter([](std::string_view) {});  // the server's log lines are not checked here
  gPort = freeLoopbackPort();
  // Never destroyed: its loop still runs on the thread below when the process exits.
  static web::Server& server = *new web::Server(answer, web::ServerOptions{.ioThreads = 1});
  std::thread([] {
    errors::Error err = server.listenAndServe(std::to_string(gPort));
    std::fprintf(stderr, "the server stopped: %s\n", err.message().c_str());
    std::abort();
  }).detach();
  // Waits until the listener takes connections.
  for (int attempt = 0;; ++attempt) {
    const int fd = connectLoopback();
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    if (attempt == 1000) {
      std::fprintf(stderr, "the server does not listen on port %u\n", gPort);
      std::abort();
    }
    std::this_thread::yield();
    ::usleep(1000);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gHandlerStage = 0;
  const int fd = connectLoopback();
  if (fd < 0) {
    std::perror("connect");
    std::abort();
  }
  timeval limit{kAnswerSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early, after a 400
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) continue;
    if (n == 0 || errno == ECONNRESET) break;
    if (errno == EINTR) continue;
    std::fprintf(stderr, "the server neither answered nor closed within %d s; %s\n", kAnswerSeconds,
                 kStages[gHandlerStage.load()]);
    std::abort();
  }
  ::close(fd);
  return 0;
}
