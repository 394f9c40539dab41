// One client connection of the pool: opening it within its bound, the liveness check before
// reuse, the wording of its errors, and its prepared statements.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pkg/concurrency/fd_watch.h"
#include "pkg/database/client_call.h"
#include "pkg/database/limits.h"
#include "pkg/database/statement_cache.h"
#include "pkg/errors/errors.h"

namespace database {

struct Settings;

// What failed to open, for the retry decision: the client's or server's code (0 when the
// failure was this layer's own) and whether the connect bound ran out.
struct OpenFailure {
  errors::Error err;
  unsigned code = 0;
  bool timedOut = false;
};

class Connection {
 public:
  // Connects, logs in and applies the session settings of `limits` (wsrep_sync_wait), all
  // within limits.connectTimeout. On failure, `failure` says why and null is returned.
  static std::unique_ptr<Connection> open(const Settings& settings, const Limits& limits, OpenFailure& failure);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  MYSQL* mysql() const { return call_.mysql; }
  concurrency::FdWatch& watch() { return watch_; }
  CallContext& call() { return call_; }

  // Starts a statement that must be done within `timeout`.
  void beginStatement(Limits::Duration timeout) {
    call_.deadline = Clock::now() + timeout;
    timeout_ = timeout;
    call_.timedOut = false;
    lastCode_ = 0;
  }

  bool broken() const { return broken_; }
  void markBroken() { broken_ = true; }

  // False when the server has closed the socket (it became readable while idle) or the
  // connection failed before.
  bool looksAlive() const;

  // The error the client reports for a statement, or for the connection when the statement
  // has none (or stmt is null); marks the connection broken on connection-level errors and
  // words a time-out as this layer's. The code is stored for lastCode().
  errors::Error statementError(MYSQL_STMT* stmt);
  unsigned lastCode() const { return lastCode_; }

  // The cached statement for this text, prepared now when needed.
  errors::Result<Statement*> statement(std::string_view query, std::atomic<std::uint64_t>& prepares);
  void forget(std::string_view query) { statements_.forget(query); }

 private:
  explicit Connection(MYSQL* mysql);

  CallContext call_;
  concurrency::FdWatch watch_;
  Limits::Duration timeout_{0};
  bool broken_ = false;
  unsigned lastCode_ = 0;
  StatementCache statements_;
};

}  // namespace database
