#include "pkg/database/pool.h"

#include <mysql.h>
#include <errmsg.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "pkg/concurrency/fd_watch.h"
#include "pkg/concurrency/fiber.h"
#include "pkg/log/log.h"

namespace database {
namespace {

constexpr unsigned long kMaxPacketBytes = 64UL << 20;
// Text values up to this length are fetched straight into the statement's own buffers;
// longer ones are fetched again at their full length.
constexpr std::size_t kInlineBytes = 64;
// A connection that has prepared this many different statement texts starts afresh.
constexpr std::size_t kMaxCachedStatements = 256;
// Server error asking the client to prepare a statement again (its tables changed).
constexpr unsigned kErrNeedReprepare = 1615;

// Registers the calling thread with the client library for as long as the thread lives.
struct ClientThread {
  ClientThread() { mysql_thread_init(); }
  ~ClientThread() { mysql_thread_end(); }
};

void enterClientThread() {
  thread_local ClientThread registration;
  (void)registration;
}

// Codes from 2000 to 2999 are the client library's own errors.
bool isClientError(unsigned code) { return code >= 2000 && code < 3000; }

// Errors after which the connection cannot be trusted for another statement.
bool isConnectionError(unsigned code) {
  if (isClientError(code)) return true;  // lost connection, gone away, out of sync, ...
  switch (code) {
    case 1040:  // too many connections
    case 1053:  // server shutdown in progress
    case 1152:  // aborted connection
    case 1153:  // packet bigger than max_allowed_packet
    case 1154:  // read error from the connection pipe
    case 1155:  // fcntl() error
    case 1156:  // packets out of order
    case 1157:  // could not uncompress a packet
    case 1158:  // error reading packets
    case 1159:  // timeout reading packets
    case 1160:  // error writing packets
    case 1161:  // timeout writing packets
    case 1184:  // aborted new connection
    case 1927:  // connection was killed
    case 4031:  // disconnected for inactivity
      return true;
    default:
      return false;
  }
}

std::string describe(unsigned code, const char* sqlstate, const char* message) {
  if (isClientError(code)) return message;
  return fmt::format("Error {} ({}): {}", code, sqlstate, message);
}

// Inside a fiber, client calls run in the library's non-blocking form: where a call would
// wait for the server, the fiber gives way until the socket is ready. Elsewhere they block.
//
// Drives one non-blocking call: `start()` begins it and `resume(ready)` goes on once the
// socket is ready; both give the library's wait status, 0 when the call is complete.
template <class Start, class Resume>
void drive(concurrency::FdWatch& watch, MYSQL* mysql, Start start, Resume resume) {
  int status = start();
  while (status != 0) {
    int ready = MYSQL_WAIT_TIMEOUT;  // no time limits are set: nothing else to wait for
    if (status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT)) {
      const bool writable = (status & MYSQL_WAIT_WRITE) != 0;
      watch.wait(static_cast<int>(mysql_get_socket(mysql)), writable);
      ready = writable ? MYSQL_WAIT_WRITE : (status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT));
    }
    status = resume(ready);
  }
}

// One client call: the blocking function outside a fiber, its start/continue pair inside one.
template <class Ret, class Handle, class... Rest>
Ret clientCall(concurrency::FdWatch& watch, MYSQL* mysql, Ret (*blocking)(Handle, Rest...),
               int (*start)(Ret*, Handle, Rest...), int (*resume)(Ret*, Handle, int), Handle handle,
               Rest... rest) {
  if (!concurrency::inFiber()) return blocking(handle, rest...);
  Ret ret{};
  drive(
      watch, mysql, [&] { return start(&ret, handle, rest...); }, [&](int ready) { return resume(&ret, handle, ready); });
  return ret;
}

MYSQL* clientConnect(MYSQL* mysql, const Settings& s, const char* database) {
  concurrency::FdWatch watch;  // the connection's own watch comes with its first statement
  return clientCall(watch, mysql, mysql_real_connect, mysql_real_connect_start, mysql_real_connect_cont, mysql,
                    s.host.c_str(), s.user.c_str(), s.password.c_str(), database, s.port,
                    static_cast<const char*>(nullptr), 0UL);
}

int stmtPrepare(concurrency::FdWatch& watch, MYSQL* mysql, MYSQL_STMT* stmt, std::string_view query) {
  return clientCall(watch, mysql, mysql_stmt_prepare, mysql_stmt_prepare_start, mysql_stmt_prepare_cont, stmt,
                    query.data(), static_cast<unsigned long>(query.size()));
}

int stmtExecute(concurrency::FdWatch& watch, MYSQL* mysql, MYSQL_STMT* stmt) {
  return clientCall(watch, mysql, mysql_stmt_execute, mysql_stmt_execute_start, mysql_stmt_execute_cont, stmt);
}

int stmtFetch(concurrency::FdWatch& watch, MYSQL* mysql, MYSQL_STMT* stmt) {
  return clientCall(watch, mysql, mysql_stmt_fetch, mysql_stmt_fetch_start, mysql_stmt_fetch_cont, stmt);
}

void stmtFreeResult(concurrency::FdWatch& watch, MYSQL* mysql, MYSQL_STMT* stmt) {
  clientCall(watch, mysql, mysql_stmt_free_result, mysql_stmt_free_result_start, mysql_stmt_free_result_cont, stmt);
}

int stmtNextResult(concurrency::FdWatch& watch, MYSQL* mysql, MYSQL_STMT* stmt) {
  return clientCall(watch, mysql, mysql_stmt_next_result, mysql_stmt_next_result_start, mysql_stmt_next_result_cont, stmt);
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

std::string shortestText(double value) { return fmt::format("{}", value); }

// One prepared statement with the buffers its parameters and result columns are bound to.
struct Statement {
  MYSQL_STMT* handle = nullptr;
  unsigned paramCount = 0;
  std::vector<MYSQL_BIND> params;
  std::vector<MYSQL_BIND> results;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  std::vector<my_bool> truncated;
  std::vector<double> doubles;
  std::vector<float> floats;
  std::vector<std::array<char, kInlineBytes>> texts;

  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    if (handle) mysql_stmt_close(handle);
  }
};

}  // namespace

class Connection {
 public:
  explicit Connection(MYSQL* mysql) : mysql_(mysql) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    watch_.forget();  // before the socket closes
    // Closing the connection first detaches its statements, so closing them afterwards
    // sends nothing to the server.
    mysql_close(mysql_);
    statements_.clear();
  }

  static errors::Result<std::unique_ptr<Connection>> open(const Settings& settings) {
    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql) return {nullptr, errors::New("sql: out of memory for a new connection")};
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    std::size_t maxPacket = kMaxPacketBytes;
    unsigned localInfile = 0;
    mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(mysql, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
    mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &localInfile);
    // Allows the non-blocking calls; the blocking ones work as before.
    mysql_optionsv(mysql, MYSQL_OPT_NONBLOCK, 0);
    const char* database = settings.database.empty() ? nullptr : settings.database.c_str();
    if (!clientConnect(mysql, settings, database)) {
      errors::Error err(mysql_error(mysql));
      mysql_close(mysql);
      return {nullptr, std::move(err)};
    }
    return {std::make_unique<Connection>(mysql), {}};
  }

  MYSQL* mysql() const { return mysql_; }
  concurrency::FdWatch& watch() { return watch_; }
  bool broken() const { return broken_; }
  void markBroken() { broken_ = true; }

  // False when the server has closed the socket (it became readable while idle) or the
  // connection failed before.
  bool looksAlive() const {
    if (broken_) return false;
    int fd = static_cast<int>(mysql_get_socket(mysql_));
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready == 0;
  }

  // The error the client reports for a statement, or for the connection when the
  // statement has none; marks the connection broken on connection-level errors.
  errors::Error statementError(MYSQL_STMT* stmt) {
    unsigned code = stmt ? mysql_stmt_errno(stmt) : 0;
    const char* sqlstate = stmt ? mysql_stmt_sqlstate(stmt) : "";
    const char* message = stmt ? mysql_stmt_error(stmt) : "";
    if (code == 0) {
      code = mysql_errno(mysql_);
      sqlstate = mysql_sqlstate(mysql_);
      message = mysql_error(mysql_);
    }
    if (code == 0) {
      broken_ = true;
      return errors::New("sql: the client reported a failure without an error code");
    }
    if (isConnectionError(code)) broken_ = true;
    return errors::Error(describe(code, sqlstate, message));
  }

  // The cached statement for this text, prepared now when needed.
  errors::Result<Statement*> statement(std::string_view query, std::atomic<std::uint64_t>& prepares) {
    if (auto it = statements_.find(query); it != statements_.end()) return {it->second.get(), {}};
    MYSQL_STMT* handle = mysql_stmt_init(mysql_);
    if (!handle) return {nullptr, statementError(nullptr)};
    auto stmt = std::make_unique<Statement>();
    stmt->handle = handle;
    if (stmtPrepare(watch_, mysql_, handle, query) != 0) {
      return {nullptr, statementError(handle)};
    }
    prepares.fetch_add(1, std::memory_order_relaxed);
    stmt->paramCount = mysql_stmt_param_count(handle);
    if (statements_.size() >= kMaxCachedStatements) statements_.clear();
    Statement* raw = stmt.get();
    statements_.emplace(std::string(query), std::move(stmt));
    return {raw, {}};
  }

  void forget(std::string_view query) {
    if (auto it = statements_.find(query); it != statements_.end()) statements_.erase(it);
  }

 private:
  MYSQL* mysql_;
  concurrency::FdWatch watch_;
  bool broken_ = false;
  std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>> statements_;
};

namespace {

void bindParams(Statement& stmt, std::span<const Arg> args) {
  stmt.params.assign(args.size(), MYSQL_BIND{});
  for (std::size_t i = 0; i < args.size(); ++i) {
    MYSQL_BIND& b = stmt.params[i];
    const Arg& arg = args[i];
    if (arg.isNull()) {
      b.buffer_type = MYSQL_TYPE_NULL;
    } else if (const std::int64_t* v = arg.int64()) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = const_cast<std::int64_t*>(v);
    } else if (const std::uint64_t* u = arg.uint64()) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = const_cast<std::uint64_t*>(u);
      b.is_unsigned = 1;
    } else if (const double* d = arg.float64()) {
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = const_cast<double*>(d);
    } else {
      std::string_view text = *arg.text();
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(text.data());
      b.buffer_length = static_cast<unsigned long>(text.size());
    }
  }
}

// Binds every result column: DOUBLE and FLOAT as numbers, everything else as text into a
// small buffer (the client converts numbers and dates to their text form).
void bindResults(Statement& stmt, const MYSQL_FIELD* fields, unsigned count) {
  stmt.results.assign(count, MYSQL_BIND{});
  stmt.lengths.assign(count, 0);
  stmt.nulls.assign(count, 0);
  stmt.truncated.assign(count, 0);
  stmt.doubles.assign(count, 0);
  stmt.floats.assign(count, 0);
  stmt.texts.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    MYSQL_BIND& b = stmt.results[i];
    b.is_null = &stmt.nulls[i];
    b.length = &stmt.lengths[i];
    b.error = &stmt.truncated[i];
    if (fields[i].type == MYSQL_TYPE_DOUBLE) {
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &stmt.doubles[i];
    } else if (fields[i].type == MYSQL_TYPE_FLOAT) {
      b.buffer_type = MYSQL_TYPE_FLOAT;
      b.buffer = &stmt.floats[i];
    } else {
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = stmt.texts[i].data();
      b.buffer_length = kInlineBytes;
    }
  }
}

}  // namespace

struct Pool::Outcome {
  errors::Error err;
  bool beforeExecute = false;  // the failure happened before the statement was executed
  std::uint64_t rowsAffected = 0;
  std::uint64_t lastInsertId = 0;
  Row row;
};

namespace {

// Reads the rest of the current result and any further results, so that the connection is
// ready for the next statement.
errors::Error finishResults(Connection& conn, Statement& stmt) {
  MYSQL_STMT* h = stmt.handle;
  for (;;) {
    if (mysql_stmt_field_count(h) > 0) {
      int rc;
      while ((rc = stmtFetch(conn.watch(), conn.mysql(), h)) == 0 || rc == MYSQL_DATA_TRUNCATED) {
      }
      if (rc == 1) return conn.statementError(h);
    }
    stmtFreeResult(conn.watch(), conn.mysql(), h);
    if (!mysql_stmt_more_results(h)) return {};
    int next = stmtNextResult(conn.watch(), conn.mysql(), h);
    if (next > 0) return conn.statementError(h);
    if (next < 0) return {};
    if (mysql_stmt_field_count(h) > 0) bindResults(stmt, mariadb_stmt_fetch_fields(h), mysql_stmt_field_count(h));
    if (mysql_stmt_field_count(h) > 0 && mysql_stmt_bind_result(h, stmt.results.data()) != 0) {
      return conn.statementError(h);
    }
  }
}

// Copies the fetched row out of the statement's buffers.
errors::Error readRow(Connection& conn, Statement& stmt, const MYSQL_FIELD* fields, unsigned count,
                      Row& row) {
  std::vector<std::string> names;
  std::vector<Row::Cell> cells(count);
  names.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    names.emplace_back(fields[i].name, fields[i].name_length);
    Row::Cell& cell = cells[i];
    if (stmt.nulls[i]) continue;  // kNull
    const MYSQL_BIND& b = stmt.results[i];
    if (b.buffer_type == MYSQL_TYPE_DOUBLE) {
      cell.kind = Row::Cell::Kind::kDouble;
      cell.number = stmt.doubles[i];
    } else if (b.buffer_type == MYSQL_TYPE_FLOAT) {
      cell.kind = Row::Cell::Kind::kDouble;
      cell.number = stmt.floats[i];
    } else {
      cell.kind = Row::Cell::Kind::kText;
      unsigned long length = stmt.lengths[i];
      if (length <= kInlineBytes) {
        cell.text.assign(stmt.texts[i].data(), length);
      } else {
        cell.text.resize(length);
        MYSQL_BIND whole{};
        unsigned long fetched = 0;
        my_bool isNull = 0;
        whole.buffer_type = MYSQL_TYPE_STRING;
        whole.buffer = cell.text.data();
        whole.buffer_length = length;
        whole.length = &fetched;
        whole.is_null = &isNull;
        if (mysql_stmt_fetch_column(stmt.handle, &whole, i, 0) != 0) {
          return conn.statementError(stmt.handle);
        }
        cell.text.resize(std::min<unsigned long>(fetched, length));
      }
    }
  }
  row.setColumns(std::move(names), std::move(cells));
  return {};
}

}  // namespace

Pool::Outcome Pool::runStatement(Connection& conn, std::string_view query, std::span<const Arg> args,
                           bool wantRow, std::atomic<std::uint64_t>& prepares) {
  Outcome out;
  Statement* stmt = nullptr;
  for (int attempt = 0;; ++attempt) {
    auto prepared = conn.statement(query, prepares);
    if (prepared.err) {
      out.err = prepared.err;
      out.beforeExecute = true;
      return out;
    }
    stmt = prepared.value;
    if (args.size() != stmt->paramCount) {
      out.err = errors::Error(fmt::format("sql: the statement takes {} arguments, {} given",
                                          stmt->paramCount, args.size()));
      out.beforeExecute = true;
      return out;
    }
    bindParams(*stmt, args);
    if (stmt->paramCount > 0 && mysql_stmt_bind_param(stmt->handle, stmt->params.data()) != 0) {
      out.err = conn.statementError(stmt->handle);
      out.beforeExecute = true;
      return out;
    }
    if (stmtExecute(conn.watch(), conn.mysql(), stmt->handle) == 0) break;
    if (mysql_stmt_errno(stmt->handle) == kErrNeedReprepare && attempt == 0) {
      conn.forget(query);
      continue;
    }
    out.err = conn.statementError(stmt->handle);
    return out;
  }

  MYSQL_STMT* h = stmt->handle;
  unsigned count = mysql_stmt_field_count(h);
  if (!wantRow) {
    out.rowsAffected = mysql_stmt_affected_rows(h);
    out.lastInsertId = mysql_stmt_insert_id(h);
    if (count > 0) {
      bindResults(*stmt, mariadb_stmt_fetch_fields(h), count);
      if (mysql_stmt_bind_result(h, stmt->results.data()) != 0) {
        out.err = conn.statementError(h);
        return out;
      }
    }
    out.err = finishResults(conn, *stmt);
    return out;
  }

  if (count == 0) {
    out.err = finishResults(conn, *stmt);
    if (!out.err) out.row = Row(errors::Error(std::string(kErrNoRows)));
    return out;
  }
  const MYSQL_FIELD* fields = mariadb_stmt_fetch_fields(h);
  bindResults(*stmt, fields, count);
  if (mysql_stmt_bind_result(h, stmt->results.data()) != 0) {
    out.err = conn.statementError(h);
    return out;
  }
  int rc = stmtFetch(conn.watch(), conn.mysql(), h);
  if (rc == 1) {
    out.err = conn.statementError(h);
    return out;
  }
  if (rc == MYSQL_NO_DATA) {
    out.row = Row(errors::Error(std::string(kErrNoRows)));
  } else if (errors::Error err = readRow(conn, *stmt, fields, count, out.row)) {
    out.err = err;
    return out;
  }
  out.err = finishResults(conn, *stmt);
  return out;
}

std::optional<std::string_view> Arg::text() const {
  if (auto* view = std::get_if<std::string_view>(&value_)) return *view;
  if (auto* owned = std::get_if<std::string>(&value_)) return std::string_view(*owned);
  return std::nullopt;
}

void initClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

Pool::Pool(Settings settings, std::size_t maxIdle) : settings_(std::move(settings)), maxIdle_(maxIdle) {
  initClientLibrary();
}

Pool::~Pool() {
  enterClientThread();
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mutex_);
    idle.swap(idle_);
  }
}

errors::Result<std::unique_ptr<Connection>> Pool::acquire(bool* reused) {
  *reused = false;
  // Where this caller waits: the loop of its fiber, or none for an ordinary thread.
  const boost::asio::execution_context* here = concurrency::FdWatch::currentLoop();
  for (;;) {
    std::unique_ptr<Connection> conn;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return {nullptr, errors::New("sql: database is closed")};
      if (idle_.empty()) break;
      // The most recently used connection that already waits where this caller does, so
      // that its socket's registration stays put; else the most recently used one.
      auto chosen = std::prev(idle_.end());
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->watch().loop() == here) {
          chosen = std::prev(it.base());
          break;
        }
      }
      conn = std::move(*chosen);
      idle_.erase(chosen);
    }
    // Blocking calls would leave a loop woken by this socket for nothing.
    if (here == nullptr) conn->watch().forget();
    if (conn->looksAlive()) {
      *reused = true;
      return {std::move(conn), {}};
    }
    conn.reset();
    std::lock_guard lock(mutex_);
    --open_;
  }
  {
    std::lock_guard lock(mutex_);
    ++open_;
  }
  auto opened = Connection::open(settings_);
  std::lock_guard lock(mutex_);
  if (opened.err) {
    --open_;
  } else {
    ++connects_;
  }
  return opened;
}

void Pool::release(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(mutex_);
    if (!conn->broken() && !closed_ && idle_.size() < maxIdle_) {
      idle_.push_back(std::move(conn));
      return;
    }
    --open_;
  }
  conn.reset();
}

Pool::Outcome Pool::perform(std::string_view query, std::span<const Arg> args, bool wantRow) {
  enterClientThread();
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    auto acquired = acquire(&reused);
    if (acquired.err) {
      Outcome out;
      out.err = acquired.err;
      return out;
    }
    Connection& conn = *acquired.value;
    Outcome out = runStatement(conn, query, args, wantRow, prepares_);
    bool retry = out.err && conn.broken() && out.beforeExecute && reused && attempt == 0;
    release(std::move(acquired.value));
    if (!retry) return out;
  }
}

ExecResult Pool::exec(std::string_view query, std::initializer_list<Arg> args) {
  return exec(query, std::span<const Arg>(args.begin(), args.size()));
}

ExecResult Pool::exec(std::string_view query, std::span<const Arg> args) {
  Outcome out = perform(query, args, false);
  ExecResult result;
  result.err = std::move(out.err);
  if (!result.err) {
    result.rowsAffected = out.rowsAffected;
    result.lastInsertId = out.lastInsertId;
  }
  return result;
}

Row Pool::queryRow(std::string_view query, std::initializer_list<Arg> args) {
  return queryRow(query, std::span<const Arg>(args.begin(), args.size()));
}

Row Pool::queryRow(std::string_view query, std::span<const Arg> args) {
  Outcome out = perform(query, args, true);
  if (out.err) return Row(std::move(out.err));
  return std::move(out.row);
}

errors::Error Pool::ping() {
  enterClientThread();
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    auto acquired = acquire(&reused);
    if (acquired.err) return acquired.err;
    Connection& conn = *acquired.value;
    errors::Error err;
    if (mysql_ping(conn.mysql()) != 0) err = conn.statementError(nullptr);
    bool retry = err && conn.broken() && reused && attempt == 0;
    release(std::move(acquired.value));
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
  }
}

Pool::Stats Pool::stats() const {
  std::lock_guard lock(mutex_);
  return Stats{open_, idle_.size(), connects_, prepares_.load(std::memory_order_relaxed)};
}

// ---- Row ----

errors::Error Row::countMismatch(std::size_t targets) const {
  return errors::Error(fmt::format("sql: the row has {} columns, scan was given {} targets",
                                   cells_.size(), targets));
}

errors::Error Row::failure(std::size_t index, std::string_view what) const {
  return errors::Error(
      fmt::format("sql: column {} ({}): {}", index, names_.at(index), what));
}

errors::Error Row::read(std::size_t index, std::string* target) const {
  const Cell& cell = cells_[index];
  switch (cell.kind) {
    case Cell::Kind::kNull: return failure(index, "cannot convert NULL to string");
    case Cell::Kind::kText: *target = cell.text; return {};
    case Cell::Kind::kDouble: *target = shortestText(cell.number); return {};
  }
  return {};
}

errors::Error Row::read(std::size_t index, std::optional<std::string>* target) const {
  if (cells_[index].kind == Cell::Kind::kNull) {
    target->reset();
    return {};
  }
  std::string text;
  errors::Error err = read(index, &text);
  if (!err) *target = std::move(text);
  return err;
}

errors::Error Row::read(std::size_t index, std::int64_t* target) const {
  const Cell& cell = cells_[index];
  switch (cell.kind) {
    case Cell::Kind::kNull:
      return failure(index, "cannot convert NULL to int64");
    case Cell::Kind::kDouble: {
      double v = cell.number;
      // 2^63 is exactly representable; every double below it in magnitude that is whole
      // converts exactly.
      if (std::isfinite(v) && std::trunc(v) == v && v >= -9223372036854775808.0 &&
          v < 9223372036854775808.0) {
        *target = static_cast<std::int64_t>(v);
        return {};
      }
      return failure(index, fmt::format("cannot convert {} to int64", shortestText(v)));
    }
    case Cell::Kind::kText: {
      const std::string& text = cell.text;
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec == std::errc::result_out_of_range) {
        return failure(index, fmt::format("value {} is out of range for int64", logging::quote(text)));
      }
      if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return failure(index, fmt::format("cannot convert {} to int64", logging::quote(text)));
      }
      *target = value;
      return {};
    }
  }
  return {};
}

errors::Error Row::read(std::size_t index, std::optional<std::int64_t>* target) const {
  if (cells_[index].kind == Cell::Kind::kNull) {
    target->reset();
    return {};
  }
  std::int64_t value = 0;
  errors::Error err = read(index, &value);
  if (!err) *target = value;
  return err;
}

errors::Error Row::read(std::size_t index, double* target) const {
  const Cell& cell = cells_[index];
  switch (cell.kind) {
    case Cell::Kind::kNull:
      return failure(index, "cannot convert NULL to double");
    case Cell::Kind::kDouble:
      *target = cell.number;
      return {};
    case Cell::Kind::kText: {
      const std::string& text = cell.text;
      double value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return failure(index, fmt::format("cannot convert {} to double", logging::quote(text)));
      }
      *target = value;
      return {};
    }
  }
  return {};
}

errors::Error Row::read(std::size_t index, std::optional<double>* target) const {
  if (cells_[index].kind == Cell::Kind::kNull) {
    target->reset();
    return {};
  }
  double value = 0;
  errors::Error err = read(index, &value);
  if (!err) *target = value;
  return err;
}

}  // namespace database
