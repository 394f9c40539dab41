// The pool's bounds: how many connections it opens, how long a statement waits for one, how
// long connecting and one statement may take, and how often a failed statement runs again.
//
// Each has a default that no honest load meets; start-up reads an environment variable to
// change it (server/settings.h):
//   DB_MAX_CONNECTIONS    open connections at most (idle and in use)                    64
//   DB_WAIT_TIMEOUT       wait for a free connection when all are in use                10s
//   DB_CONNECT_TIMEOUT    connecting, handshake and log-in of one connection            10s
//   DB_STATEMENT_TIMEOUT  one statement's round trip (each read and write within it)    30s
//   DB_RETRY_WINDOW       no new attempt of a failed statement starts after this        2s
//   DB_SYNC_WAIT          wsrep_sync_wait set on each new connection (0-15); unset: left alone
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace database {

struct Limits {
  using Duration = std::chrono::milliseconds;

  // MariaDB allows 151 connections by default, shared by every instance of the service and
  // the operator's own sessions: two instances at 64 stay below it with room to spare (more
  // instances on one server set fewer each). A statement holds its connection only for its own
  // round trip, so 64 keep a database server of many cores busy; measured on 15 cores with 64
  // clients, 32 gave up to a third less throughput than 64 on the distance check.
  std::size_t maxOpen = 64;
  // Connections kept for reuse (never more than maxOpen).
  std::size_t maxIdle = 64;
  Duration waitTimeout = std::chrono::seconds(10);
  Duration connectTimeout = std::chrono::seconds(10);
  Duration statementTimeout = std::chrono::seconds(30);
  // Attempts of one statement at most, the first included, and the time after which no new
  // one starts; the pause before a retry starts at retryPause and doubles.
  int maxAttempts = 5;
  Duration retryWindow = std::chrono::seconds(2);
  Duration retryPause = std::chrono::milliseconds(100);
  // Value of wsrep_sync_wait for each new connection (for reads that see every write
  // committed before them on any node of a cluster); none leaves the server's setting.
  std::optional<int> syncWait;
};

// A duration as messages write it: "500ms", "10s", "1.5s", "2m".
std::string durationText(Limits::Duration duration);

}  // namespace database
