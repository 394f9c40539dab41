#include "pkg/web/server.h"

#include <netdb.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "pkg/log/log.h"
#include "pkg/text/ascii.h"
#include "pkg/web/connection.h"
#include "pkg/web/connection_registry.h"
#include "pkg/web/loop_run.h"

namespace web {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// "8080" -> 8080; a service name such as "http" is looked up.
std::optional<unsigned short> resolvePort(std::string_view text, std::string& error) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (text.size() > 5 || std::stoul(std::string(text)) > 65535) {
      error = fmt::format("listen tcp: address {}: invalid port", text);
      return std::nullopt;
    }
    return static_cast<unsigned short>(std::stoul(std::string(text)));
  }
  if (text.empty()) return 0;
  servent entry{};
  servent* found = nullptr;
  // getservbyname_r keeps the entry's strings here; a services line is far shorter.
  constexpr std::size_t kServiceEntryStorage = 1024;
  char storage[kServiceEntryStorage];
  std::string name(text);
  if (getservbyname_r(name.c_str(), "tcp", &entry, storage, sizeof storage, &found) == 0 &&
      found != nullptr) {
    return ntohs(static_cast<uint16_t>(found->s_port));
  }
  error = fmt::format("listen tcp: lookup tcp/{}: unknown port", text);
  return std::nullopt;
}

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = text::asciiLower(s[0]);
  return s;
}

std::size_t openFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::string secondsText(std::chrono::steady_clock::duration d) {
  return fmt::format("{:.3f}s", std::chrono::duration<double>(d).count());
}

// Connection tasks end on their own; a fault that escapes one is already logged by it.
void ignoreFault(std::exception_ptr) {}

}  // namespace

// One event loop per I/O thread. A connection lives on one loop for its whole life, so
// its tasks never need a lock among themselves, and the loops never wake each other.
struct Loop {
  Loop(const ConnectionTimeouts& timeouts, ConnectionCount& count) : connections(io, timeouts, count), io(1) {}
  // Declared first, destroyed last: destroying the loop destroys the unfinished tasks, whose
  // connections leave this registry as they go.
  LoopConnections connections;
  asio::io_context io;
};

struct Server::State {
  Handler handler;
  ServerOptions options;
  ConnectionCount count;  // outlives the loops, whose connections it counts
  std::vector<std::unique_ptr<Loop>> loops;
  std::mutex mutex;
  bool stopped = false;
  bool serving = false;
  bool drainRequested = false;
  bool draining = false;
  tcp::acceptor* acceptor = nullptr;             // while serving; used on loop 0
  std::optional<asio::steady_timer> drainTimer;  // on loop 0
  errors::Error result;

  asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor);
  void makeRoom(tcp::socket socket, std::int64_t acceptedAt);
  void startServing(tcp::socket socket, std::int64_t acceptedAt, Loop& loop);
  asio::awaitable<void> runDrain();
  void stopLoops() {
    for (auto& loop : loops) loop->io.stop();
  }
};

Server::Server(Handler handler, ServerOptions options) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
  state_->options = options;
  ServerOptions& o = state_->options;
  if (o.ioThreads == 0) o.ioThreads = defaultIoThreads();
  if (o.maxConnections == 0) o.maxConnections = defaultMaxConnections(openFileLimit(), o.ioThreads);
  state_->result = errors::New("http: Server closed");
}

Server::~Server() = default;

const ServerOptions& Server::options() const { return state_->options; }

std::size_t Server::openConnections() const { return state_->count.open.load(); }

// A loop never blocks, so one loop can keep a core busy. The service shares its machine
// with its database (and often with its clients): loops on every core would compete with
// those for the cores, and each preempted loop stalls every connection it serves. Half the
// cores give the same throughput with a far shorter tail.
std::size_t Server::defaultIoThreads() {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return (cores + 1) / 2;
}

void Server::State::startServing(tcp::socket socket, std::int64_t acceptedAt, Loop& loop) {
  asio::co_spawn(loop.io, serveConnection(std::move(socket), acceptedAt, handler, options, loop.connections),
                 ignoreFault);
}

// At the cap: the loop holding the connection that has waited longest for a request closes
// it and takes the new one in its place; with no such connection anywhere, the new one is
// closed at once. The listener goes on accepting either way.
void Server::State::makeRoom(tcp::socket socket, std::int64_t acceptedAt) {
  Loop* victim = nullptr;
  std::int64_t best = kNever;
  for (auto& loop : loops) {
    std::int64_t rank = loop->connections.evictionRank();
    if (rank < best) {
      best = rank;
      victim = loop.get();
    }
  }
  boost::system::error_code ec;
  if (victim != nullptr && &socket.get_executor().context() != &victim->io) {
    auto protocol = socket.local_endpoint(ec).protocol();
    if (!ec) {
      auto fd = socket.release(ec);
      if (!ec) socket = tcp::socket(victim->io, protocol, fd);
    }
  }
  if (victim == nullptr || ec) {
    socket.close(ec);
    count.remove();
    return;
  }
  asio::post(victim->io, [this, victim, acceptedAt, s = std::move(socket)]() mutable {
    if (victim->connections.draining() || !victim->connections.evictOne()) {
      boost::system::error_code ignored;
      s.close(ignored);
      count.remove();
      return;
    }
    startServing(std::move(s), acceptedAt, *victim);
  });
}

asio::awaitable<void> Server::State::acceptLoop(tcp::acceptor& acceptor) {
  asio::io_context& io = loops[0]->io;
  int backoffMs = 5;
  std::size_t next = 0;
  for (;;) {
    Loop& target = *loops[next];
    next = (next + 1) % loops.size();
    auto [aec, socket] = co_await acceptor.async_accept(target.io, asio::as_tuple(asio::use_awaitable));
    if (aec) {
      if (aec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      // Out of descriptors or a similar passing condition: wait and accept again.
      asio::steady_timer timer(io, std::chrono::milliseconds(backoffMs));
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      backoffMs = std::min(backoffMs * 2, 100);
      continue;
    }
    backoffMs = 5;
    // Taken here, in the order of accepting: the order of eviction.
    const std::int64_t acceptedAt = LoopConnections::preciseClock();
    count.add();
    if (count.open.load(std::memory_order_relaxed) > options.maxConnections) {
      makeRoom(std::move(socket), acceptedAt);
      continue;
    }
    startServing(std::move(socket), acceptedAt, target);
  }
}

asio::awaitable<void> Server::State::runDrain() {
  const auto started = std::chrono::steady_clock::now();
  boost::system::error_code ignored;
  if (acceptor != nullptr) {
    // Connections the kernel has completed but nobody has accepted yet carry requests that
    // their clients have already sent: closing the listener would reset them. They are
    // taken and served like the others (their answers are their last).
    acceptor->non_blocking(true, ignored);
    std::size_t next = 0;
    for (;;) {
      Loop& target = *loops[next];
      next = (next + 1) % loops.size();
      tcp::socket socket(target.io);
      boost::system::error_code ec;
      acceptor->accept(socket, ec);
      if (ec) break;
      count.add();
      startServing(std::move(socket), LoopConnections::preciseClock(), target);
    }
    acceptor->close(ignored);
  }
  asio::io_context& io = loops[0]->io;
  drainTimer.emplace(io, options.drainTimeout);
  count.onEmpty = [this, &io] { asio::post(io, [this] { drainTimer->cancel(); }); };
  count.watching.store(true, std::memory_order_release);
  logging::printf("http: draining: listener closed, {} connections open, waiting up to {} for them to finish",
                  count.open.load(), secondsText(options.drainTimeout));
  for (auto& loop : loops) {
    asio::post(loop->io, [&connections = loop->connections] { connections.drain(); });
  }
  while (count.open.load() > 0 && std::chrono::steady_clock::now() < drainTimer->expiry()) {
    co_await drainTimer->async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // Nobody waits for the count any more. Connections still open leave it while the loops
  // are destroyed one after another, when this loop and its timer may be gone already.
  count.watching.store(false, std::memory_order_release);
  const std::size_t left = count.open.load();
  if (left == 0) {
    logging::printf("http: drained: every connection closed after {}", secondsText(std::chrono::steady_clock::now() - started));
  } else {
    logging::printf("http: drain time limit of {} passed with {} connections open; closing them",
                    secondsText(options.drainTimeout), left);
  }
  std::lock_guard lock(mutex);
  result = errors::Error();
  stopLoops();
}

errors::Error Server::listenAndServe(std::string_view port) {
  std::string portError;
  auto portNumber = resolvePort(port, portError);
  if (!portNumber) return errors::New(portError);

  State& s = *state_;
  const ServerOptions& options = s.options;
  const ConnectionTimeouts timeouts{options.headerTimeout, options.keepAliveTimeout, options.bodyTimeout,
                                    options.sendTimeout};
  std::vector<std::unique_ptr<Loop>> loops;
  for (std::size_t i = 0; i < options.ioThreads; ++i) loops.push_back(std::make_unique<Loop>(timeouts, s.count));
  asio::io_context& io = loops[0]->io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  // All interfaces: the IPv6 wildcard with IPv4 mapped in, or IPv4 alone where IPv6 is off.
  tcp::endpoint endpoint(tcp::v6(), *portNumber);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    acceptor.set_option(asio::ip::v6_only(false), ec);
  } else {
    endpoint = tcp::endpoint(tcp::v4(), *portNumber);
    acceptor.open(endpoint.protocol(), ec);
  }
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  const char* step = "socket";
  if (!ec) {
    step = "bind";
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    step = "listen";
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) return errors::New(fmt::format("listen tcp :{}: {}: {}", port, step, lowerFirst(ec.message())));

  {
    std::lock_guard lock(s.mutex);
    if (s.stopped) return errors::New("http: Server closed");
    if (s.drainRequested) return errors::Error();
    for (auto& loop : loops) s.loops.push_back(std::move(loop));
    s.acceptor = &acceptor;
    s.serving = true;
  }
  for (auto& loop : s.loops) loop->connections.start();
  asio::co_spawn(io, s.acceptLoop(acceptor), asio::detached);

  const std::chrono::microseconds spin = options.loopSpin;
  auto serveLoop = [spin](asio::io_context& loop) {
    auto guard = asio::make_work_guard(loop);
    runLoop(loop, spin);
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < s.loops.size(); ++i) {
    threads.emplace_back([&serveLoop, &loop = s.loops[i]->io] { serveLoop(loop); });
    pthread_setname_np(threads.back().native_handle(), "http-io");
  }
  serveLoop(io);
  for (auto& t : threads) t.join();
  std::lock_guard lock(s.mutex);
  s.serving = false;
  s.acceptor = nullptr;
  return s.result;
}

void Server::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  state_->stopLoops();
}

void Server::drain() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (!s.serving) {
    s.drainRequested = true;
    return;
  }
  if (s.draining) {
    logging::print("http: asked again to stop: closing every connection now");
    s.result = errors::Error();
    s.stopLoops();
    return;
  }
  s.draining = true;
  asio::co_spawn(s.loops[0]->io, s.runDrain(), asio::detached);
}

}  // namespace web
