// A bounded pool of MySQL connections with per-connection prepared-statement caches.
//
// Every statement runs as a server-side prepared statement; arguments travel as its
// parameters and are never spliced into the statement text. Each pooled connection keeps
// the statements it has prepared, keyed by their text, so a statement is prepared once per
// connection.
//
// Bounds (limits.h): the pool opens at most `maxOpen` connections and keeps at most
// `maxIdle` of them idle for reuse. A statement that finds every connection in use waits for
// one in arrival order (a fiber gives its thread away meanwhile), at most `waitTimeout`, and
// may stop waiting earlier through the stop token of its options. Connecting and one
// statement's round trip have bounds of their own. A bound that is reached fails that one
// statement with an error of this layer; nothing hangs.
//
// Failures: an idle connection is checked before reuse (a socket that has become readable
// means the server closed it), and a connection that reports a connection-level error (lost
// connection, server gone away, node not ready, ...) is dropped. A statement runs again on a
// new connection when nothing of it can have run: the connection broke before it was sent
// for execution, or a new connection could not be opened for a passing reason (a balancer
// between nodes, too many connections). Once sent, a statement whose answer is lost has an
// unknown outcome: it is never repeated unless its options declare it safe to repeat, and only
// such a statement is repeated after a deadlock or on a cluster node not ready. Attempts are
// bounded in number (`maxAttempts`) and time (`retryWindow`).
//
// Error texts:
// - errors the server returns for a statement: "Error <code> (<SQLSTATE>): <message>",
//   for example "Error 1062 (23000): Duplicate entry 'S1' for key 'PRIMARY'";
// - errors of the client itself (connecting, lost connection): the client's own text, for
//   example "Can't connect to server on '127.0.0.1' (111)" or
//   "Access denied for user 'app'@'127.0.0.1' (using password: YES)";
// - errors of this layer start with "sql: ", for example "sql: no rows in result set",
//   "sql: no free database connection within 10s",
//   "sql: no connection to the database within 10s",
//   "sql: the database did not answer within 30s",
//   "sql: stopped waiting for a database connection".
//
// All member functions are safe to call from any number of threads and fibers at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "pkg/database/limits.h"
#include "pkg/database/waiting_queue.h"
#include "pkg/errors/errors.h"

namespace database {

// The text of a single-row query that matched no row.
inline constexpr std::string_view kErrNoRows = "sql: no rows in result set";
// The text of a statement whose caller stopped waiting for a connection.
inline constexpr std::string_view kErrStopped = "sql: stopped waiting for a database connection";

// Where and how to connect. Connections always use TCP, utf8mb4 and a 64 MiB packet limit.
struct Settings {
  std::string user;
  std::string password;
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string database;
};

// One statement argument: NULL, an integer, a double or a text. A text given as a view or
// as an lvalue string refers to the caller's characters, which must outlive the call; an
// rvalue string is moved in.
class Arg {
 public:
  Arg(std::nullopt_t) {}
  Arg(std::nullptr_t) {}
  Arg(std::string_view text) : value_(text) {}
  Arg(const char* text) : value_(std::string_view(text)) {}
  Arg(const std::string& text) : value_(std::string_view(text)) {}
  Arg(std::string&& text) : value_(std::move(text)) {}
  Arg(bool value) : value_(std::int64_t{value ? 1 : 0}) {}
  Arg(double value) : value_(value) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  Arg(T value) : value_(static_cast<std::int64_t>(value)) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  Arg(T value) : value_(static_cast<std::uint64_t>(value)) {}
  template <class T>
  Arg(const std::optional<T>& value) {
    if (value) *this = Arg(*value);
  }

  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  const std::int64_t* int64() const { return std::get_if<std::int64_t>(&value_); }
  const std::uint64_t* uint64() const { return std::get_if<std::uint64_t>(&value_); }
  const double* float64() const { return std::get_if<double>(&value_); }
  // The text, when this is a text.
  std::optional<std::string_view> text() const;

 private:
  std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string_view, std::string>
      value_;
};

// The outcome of `Pool::exec`.
struct ExecResult {
  std::uint64_t rowsAffected = 0;  // rows changed (not merely matched)
  std::uint64_t lastInsertId = 0;  // AUTO_INCREMENT value of an insert, else 0
  errors::Error err;
};

// The first row of a query's result, fetched completely, or the error of getting it. The
// error is reported by `scan`, so a caller may send the query, do something else, and then
// read the row (or learn that there was none).
class Row {
 public:
  Row() = default;
  explicit Row(errors::Error err) : err_(std::move(err)) {}

  // Reads the columns, in order, into the targets; there must be exactly one target per
  // column. Supported targets and what they accept:
  //   std::string                 any non-NULL value as text
  //   std::optional<std::string>  the same, NULL as absent
  //   std::int64_t                a decimal integer text or a whole double; NULL, fractional
  //                               digits or other text fail
  //   std::optional<std::int64_t> the same, NULL as absent
  //   double                      a double column or a decimal number text; NULL fails
  //   std::optional<double>       the same, NULL as absent
  // Returns the query's error if there was one (for example kErrNoRows), else the first
  // conversion error. Targets before a failing column may have been written.
  template <class... Targets>
  errors::Error scan(Targets*... targets) const {
    if (err_) return err_;
    if (sizeof...(Targets) != cells_.size()) return countMismatch(sizeof...(Targets));
    errors::Error err;
    std::size_t index = 0;
    ((err = err ? err : read(index++, targets)), ...);
    return err;
  }

  // The query's error, if any; kErrNoRows when no row matched.
  const errors::Error& err() const { return err_; }
  // The names of the result's columns (empty when err() is set).
  const std::vector<std::string>& columns() const { return names_; }

  // One value of the row, as the client delivered it.
  struct Cell {
    enum class Kind { kNull, kText, kDouble } kind = Kind::kNull;
    std::string text;    // kText
    double number = 0;   // kDouble
  };
  // Used by the pool to fill the row.
  void setColumns(std::vector<std::string> names, std::vector<Cell> cells) {
    names_ = std::move(names);
    cells_ = std::move(cells);
  }

 private:
  errors::Error countMismatch(std::size_t targets) const;
  errors::Error read(std::size_t index, std::string* target) const;
  errors::Error read(std::size_t index, std::optional<std::string>* target) const;
  errors::Error read(std::size_t index, std::int64_t* target) const;
  errors::Error read(std::size_t index, std::optional<std::int64_t>* target) const;
  errors::Error read(std::size_t index, double* target) const;
  errors::Error read(std::size_t index, std::optional<double>* target) const;
  errors::Error failure(std::size_t index, std::string_view what) const;

  errors::Error err_;
  std::vector<std::string> names_;
  std::vector<Cell> cells_;
};

class Connection;  // one client connection with its statement cache (connection.h)

// How one statement is run.
struct StatementOptions {
  // Running the statement twice leaves the same as running it once (an UPDATE that writes
  // fixed values, a SELECT): it may run again when its outcome is unknown (the connection
  // was lost after it was sent), after a deadlock, or on a cluster node not ready.
  bool idempotent = false;
  // Once stop is requested, a statement still waiting for a connection gives up with
  // kErrStopped (for example when its client has gone). A running statement runs on.
  std::stop_token stop;
};

class Pool {
 public:
  static constexpr std::size_t kDefaultMaxIdle = Limits{}.maxIdle;

  // Creates the pool; no connection is opened until a statement or ping needs one.
  explicit Pool(Settings settings, Limits limits = {});
  Pool(Settings settings, std::size_t maxIdle);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Executes a statement that returns no rows (an UPDATE, INSERT, ...).
  ExecResult exec(std::string_view query, std::initializer_list<Arg> args = {});
  ExecResult exec(std::string_view query, std::span<const Arg> args);
  ExecResult exec(std::string_view query, std::initializer_list<Arg> args, const StatementOptions& options);
  ExecResult exec(std::string_view query, std::span<const Arg> args, const StatementOptions& options);

  // Runs a query and fetches its first row; further rows are read and discarded.
  Row queryRow(std::string_view query, std::initializer_list<Arg> args = {});
  Row queryRow(std::string_view query, std::span<const Arg> args);
  Row queryRow(std::string_view query, std::initializer_list<Arg> args, const StatementOptions& options);
  Row queryRow(std::string_view query, std::span<const Arg> args, const StatementOptions& options);

  // Checks that the server answers, opening a connection when none is idle. Not retried.
  errors::Error ping();

  // Closes the idle connections and makes every later call (and every waiting one) fail
  // with "sql: database is closed". Connections in use are closed when their statement ends.
  void close();

  struct Stats {
    std::size_t open = 0;         // connections open now (idle and in use) or being opened
    std::size_t idle = 0;         // connections idle now
    std::size_t waiting = 0;      // callers waiting for a connection now
    std::uint64_t connects = 0;   // connections opened so far
    std::uint64_t prepares = 0;   // statements prepared so far, over all connections
    std::uint64_t retries = 0;    // statements run again after a failure, so far
    std::uint64_t waitTimeouts = 0;  // callers that gave up waiting at waitTimeout, so far
  };
  Stats stats() const;

  const Settings& settings() const { return settings_; }
  const Limits& limits() const { return limits_; }

 private:
  class Lease;
  struct Acquired;
  Acquired acquire(const std::stop_token& stop);
  std::unique_ptr<Connection> takeIdle(const void* here);
  void release(std::unique_ptr<Connection> conn);
  void releaseSlot(std::unique_lock<std::mutex>& lock);
  template <class Result, class Run>
  Result withRetries(const StatementOptions& options, Run run);

  const Settings settings_;
  const Limits limits_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  WaitingQueue waiting_;
  std::size_t open_ = 0;
  std::uint64_t connects_ = 0;
  std::uint64_t waitTimeouts_ = 0;
  std::atomic<std::uint64_t> prepares_{0};
  std::atomic<std::uint64_t> retries_{0};
  bool closed_ = false;
};

// Initialises the client library; call once before threads use it (the pool's constructor
// calls it too). Further calls do nothing.
void initClientLibrary();

}  // namespace database
