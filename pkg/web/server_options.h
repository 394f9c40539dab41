// What the HTTP server lets one client hold: time limits on reading and writing, and a cap
// on open client connections.
//
// Every limit is far beyond what an honest client needs, so that only a stalled or hostile
// peer ever meets one:
//   headerTimeout     a request head must arrive whole within it, counted from accepting
//                     the connection or, between keep-alive requests, from its first byte;
//                     a partial head is answered 408, the connection closes
//   keepAliveTimeout  a connection waiting for its next request is closed after it
//   bodyTimeout       reading a request body: no byte within it closes the connection
//   sendTimeout       writing an answer: no progress within it closes the connection
//   maxConnections    open client connections, WebSocket sessions included; at the cap the
//                     connection that has waited longest for a request head is closed to
//                     make room, and when every connection is busy the new one is
//   drainTimeout      after drain() is called, requests in flight have this long to finish
//
// loopSpin is no limit: how long an event loop goes on looking for work after its last
// handler before it sleeps (loop_run.h); zero sleeps at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace web {

struct ServerOptions {
  std::size_t ioThreads = 0;              // 0: Server::defaultIoThreads()
  std::size_t headerLimit = 1 << 20;      // bytes of request line and header fields
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(60);
  std::chrono::milliseconds bodyTimeout = std::chrono::seconds(60);
  std::chrono::milliseconds sendTimeout = std::chrono::seconds(60);
  std::chrono::milliseconds keepAliveTimeout = std::chrono::seconds(75);
  std::chrono::milliseconds drainTimeout = std::chrono::seconds(30);
  std::size_t maxConnections = 0;         // 0: defaultMaxConnections()
  std::chrono::microseconds loopSpin = std::chrono::microseconds(200);
};

// The default cap on client connections for a process allowed `openFiles` descriptors that
// runs `loops` event loops: a fixed reserve of 256 for the database pool, the configuration
// watch, logs and the worker threads, 4 per loop (its poller, wake-up and timers), and of
// what remains a quarter for the files that answers open (images, selfies). At least 1.
std::size_t defaultMaxConnections(std::size_t openFiles, std::size_t loops);

// The most connections a cap may allow under `openFiles` descriptors: all but the fixed
// reserve above.
std::size_t largestMaxConnections(std::size_t openFiles, std::size_t loops);

}  // namespace web
