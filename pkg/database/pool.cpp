#include "pkg/database/pool.h"

#include <mysql.h>

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "pkg/concurrency/fd_watch.h"
#include "pkg/database/client_call.h"
#include "pkg/database/connection.h"
#include "pkg/database/error_codes.h"
#include "pkg/database/statement_run.h"

namespace database {

std::optional<std::string_view> Arg::text() const {
  if (auto* view = std::get_if<std::string_view>(&value_)) return *view;
  if (auto* owned = std::get_if<std::string>(&value_)) return std::string_view(*owned);
  return std::nullopt;
}

void initClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

namespace {

constexpr std::string_view kErrClosed = "sql: database is closed";

Limits checked(Limits limits) {
  limits.maxOpen = std::max<std::size_t>(limits.maxOpen, 1);
  limits.maxIdle = std::min(limits.maxIdle, limits.maxOpen);
  limits.maxAttempts = std::max(limits.maxAttempts, 1);
  return limits;
}

}  // namespace

// A connection taken from the pool for one statement. It goes back when the lease ends, also
// when the statement throws; then its state within the protocol is unknown, and it is dropped.
class Pool::Lease {
 public:
  Lease(Pool& pool, std::unique_ptr<Connection> conn)
      : pool_(pool), conn_(std::move(conn)), exceptions_(std::uncaught_exceptions()) {}
  ~Lease() {
    if (std::uncaught_exceptions() > exceptions_) conn_->markBroken();
    pool_.release(std::move(conn_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

 private:
  Pool& pool_;
  std::unique_ptr<Connection> conn_;
  int exceptions_;
};

struct Pool::Acquired {
  std::unique_ptr<Connection> conn;
  bool reused = false;  // an idle connection, not one opened for this caller
  errors::Error err;
  // When no connection could be opened: why (for the retry decision).
  bool openFailed = false;
  OpenFailure failure;
};

Pool::Pool(Settings settings, Limits limits) : settings_(std::move(settings)), limits_(checked(limits)) {
  initClientLibrary();
}

Pool::Pool(Settings settings, std::size_t maxIdle)
    : Pool(std::move(settings), [maxIdle] {
        Limits limits;
        limits.maxIdle = maxIdle;
        return limits;
      }()) {}

Pool::~Pool() {
  enterClientThread();
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mutex_);
    idle.swap(idle_);
  }
}

// Under the lock: the most recently used idle connection that already waits where this caller
// does (`here`, the caller's loop or null), so that its socket's registration stays put; else
// the most recently used one.
std::unique_ptr<Connection> Pool::takeIdle(const void* here) {
  auto chosen = std::prev(idle_.end());
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if ((*it)->watch().loop() == here) {
      chosen = std::prev(it.base());
      break;
    }
  }
  std::unique_ptr<Connection> conn = std::move(*chosen);
  idle_.erase(chosen);
  return conn;
}

Pool::Acquired Pool::acquire(const std::stop_token& stop) {
  const boost::asio::execution_context* here = concurrency::FdWatch::currentLoop();
  Acquired acquired;
  std::unique_lock lock(mutex_);
  // Set while this caller holds one of the maxOpen places without a connection in it.
  bool slot = false;
  for (;;) {
    if (closed_) {
      if (slot) releaseSlot(lock);
      acquired.err = errors::Error(std::string(kErrClosed));
      return acquired;
    }
    std::unique_ptr<Connection> candidate;
    if (!slot) {
      if (!idle_.empty() && waiting_.empty()) {
        candidate = takeIdle(here);
      } else if (open_ < limits_.maxOpen && waiting_.empty()) {
        ++open_;
        slot = true;
      } else {
        if (stop.stop_requested()) {
          acquired.err = errors::Error(std::string(kErrStopped));
          return acquired;
        }
        Waiter waiter;
        waiting_.push(waiter);
        awaitTurn(lock, waiting_, waiter, Clock::now() + limits_.waitTimeout, stop);
        switch (waiter.state) {
          case Waiter::State::kGranted:
            if (waiter.conn) {
              candidate = std::move(waiter.conn);
            } else {
              slot = true;
            }
            break;
          case Waiter::State::kTimedOut:
            ++waitTimeouts_;
            acquired.err = errors::Error(fmt::format("sql: no free database connection within {}",
                                                     durationText(limits_.waitTimeout)));
            return acquired;
          case Waiter::State::kStopped:
            acquired.err = errors::Error(std::string(kErrStopped));
            return acquired;
          case Waiter::State::kClosed:
          case Waiter::State::kQueued:
            acquired.err = errors::Error(std::string(kErrClosed));
            return acquired;
        }
      }
    }
    if (candidate) {
      lock.unlock();
      // A thread's calls poll the socket themselves: a loop would be woken by it for nothing.
      if (here == nullptr) candidate->watch().forget();
      if (candidate->looksAlive()) {
        acquired.conn = std::move(candidate);
        acquired.reused = true;
        return acquired;
      }
      // Closed by the server while idle: its place goes to a new connection.
      candidate.reset();
      lock.lock();
      slot = true;
      continue;
    }
    lock.unlock();
    OpenFailure failure;
    std::unique_ptr<Connection> opened = Connection::open(settings_, limits_, failure);
    lock.lock();
    if (!opened) {
      releaseSlot(lock);
      acquired.err = failure.err;
      acquired.openFailed = true;
      acquired.failure = std::move(failure);
      return acquired;
    }
    ++connects_;
    acquired.conn = std::move(opened);
    return acquired;
  }
}

// Under the lock: a place without a connection passes to the longest waiter, who opens one,
// or becomes free.
void Pool::releaseSlot(std::unique_lock<std::mutex>&) {
  if (Waiter* next = closed_ ? nullptr : waiting_.pop()) {
    next->state = Waiter::State::kGranted;
    WaitingQueue::wake(*next);
    return;
  }
  --open_;
}

void Pool::release(std::unique_ptr<Connection> conn) {
  std::unique_lock lock(mutex_);
  if (!conn->broken() && !closed_) {
    if (Waiter* next = waiting_.pop()) {
      next->conn = std::move(conn);
      next->state = Waiter::State::kGranted;
      WaitingQueue::wake(*next);
      return;
    }
    if (idle_.size() < limits_.maxIdle) {
      idle_.push_back(std::move(conn));
      return;
    }
  }
  releaseSlot(lock);
  lock.unlock();
  conn.reset();
}

// Runs `run` on a leased connection, again on a new one while the failure allows (see
// shouldRetry), within maxAttempts and retryWindow, pausing between attempts unless a stale
// connection was to blame.
template <class Result, class Run>
Result Pool::withRetries(const StatementOptions& options, Run run) {
  enterClientThread();
  const Clock::time_point start = Clock::now();
  Clock::duration pause = limits_.retryPause;
  for (int attempts = 1;; ++attempts) {
    bool again = false;
    bool immediately = false;
    Outcome out;
    Acquired acquired = acquire(options.stop);
    if (!acquired.conn) {
      out.err = std::move(acquired.err);
      out.failedAt = FailedAt::kConnect;
      // A connect that ran out of its bound has had its time already.
      again = acquired.openFailed && !acquired.failure.timedOut &&
              shouldRetry(acquired.failure.code, FailedAt::kConnect, true, options.idempotent);
    } else {
      Lease lease(*this, std::move(acquired.conn));
      lease->beginStatement(limits_.statementTimeout);
      out = run(*lease);
      if (out.err) {
        const bool broken = lease->broken();
        again = shouldRetry(lease->lastCode(), out.failedAt, broken, options.idempotent);
        immediately = broken && acquired.reused;
      }
    }
    if (!out.err || !again || attempts >= limits_.maxAttempts || Clock::now() - start >= limits_.retryWindow) {
      return out;
    }
    retries_.fetch_add(1, std::memory_order_relaxed);
    if (!immediately) {
      pauseUntil(std::min(Clock::now() + pause, start + limits_.retryWindow));
      pause *= 2;
    }
  }
}

ExecResult Pool::exec(std::string_view query, std::initializer_list<Arg> args) {
  return exec(query, std::span<const Arg>(args.begin(), args.size()), StatementOptions{});
}

ExecResult Pool::exec(std::string_view query, std::span<const Arg> args) {
  return exec(query, args, StatementOptions{});
}

ExecResult Pool::exec(std::string_view query, std::initializer_list<Arg> args, const StatementOptions& options) {
  return exec(query, std::span<const Arg>(args.begin(), args.size()), options);
}

ExecResult Pool::exec(std::string_view query, std::span<const Arg> args, const StatementOptions& options) {
  Outcome out = withRetries<Outcome>(
      options, [&](Connection& conn) { return runStatement(conn, query, args, false, prepares_); });
  ExecResult result;
  result.err = std::move(out.err);
  if (!result.err) {
    result.rowsAffected = out.rowsAffected;
    result.lastInsertId = out.lastInsertId;
  }
  return result;
}

Row Pool::queryRow(std::string_view query, std::initializer_list<Arg> args) {
  return queryRow(query, std::span<const Arg>(args.begin(), args.size()), StatementOptions{});
}

Row Pool::queryRow(std::string_view query, std::span<const Arg> args) {
  return queryRow(query, args, StatementOptions{});
}

Row Pool::queryRow(std::string_view query, std::initializer_list<Arg> args, const StatementOptions& options) {
  return queryRow(query, std::span<const Arg>(args.begin(), args.size()), options);
}

Row Pool::queryRow(std::string_view query, std::span<const Arg> args, const StatementOptions& options) {
  Outcome out = withRetries<Outcome>(
      options, [&](Connection& conn) { return runStatement(conn, query, args, true, prepares_); });
  if (out.err) return Row(std::move(out.err));
  return std::move(out.row);
}

errors::Error Pool::ping() {
  enterClientThread();
  for (int attempt = 0;; ++attempt) {
    Acquired acquired = acquire(std::stop_token());
    if (!acquired.conn) return acquired.err;
    errors::Error err;
    bool retry = false;
    {
      Lease lease(*this, std::move(acquired.conn));
      lease->beginStatement(limits_.statementTimeout);
      if (clientPing(lease->call()) != 0) err = lease->statementError(nullptr);
      // Only a stale idle connection is replaced; start-up makes no further attempts.
      retry = err && lease->broken() && acquired.reused && attempt == 0;
    }
    if (!retry) return err;
  }
}

void Pool::close() {
  enterClientThread();
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle.swap(idle_);
    open_ -= idle.size();
    while (Waiter* next = waiting_.pop()) {
      next->state = Waiter::State::kClosed;
      WaitingQueue::wake(*next);
    }
  }
}

Pool::Stats Pool::stats() const {
  std::lock_guard lock(mutex_);
  return Stats{open_,
               idle_.size(),
               waiting_.size(),
               connects_,
               prepares_.load(std::memory_order_relaxed),
               retries_.load(std::memory_order_relaxed),
               waitTimeouts_};
}

}  // namespace database
