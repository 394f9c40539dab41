/*
 * Opens a connection, hands out its prepared statements and decides from each failure whether it
 * can still be used. beginStatement() sets the deadline that later client calls share, so it has
 * to come before the work it bounds. When a call fails, statementError() turns the client's state
 * into an error and may mark the connection broken, a mark that nothing in the class removes.
 * looksAlive() reads that mark and then probes the socket before the connection is used again.
 */
#include "pkg/database/connection.h"

#include <errmsg.h>
#include <poll.h>

#include <cerrno>

#include <fmt/format.h>

#include "pkg/database/error_codes.h"
#include "pkg/database/pool.h"
#include "pkg/log/log.h"

namespace database {
namespace {

constexpr std::size_t kMaxPacketBytes = 64UL << 20;

// The library's own text of a failed connect (also for the server's refusals, such as a wrong
// password), with its code.
OpenFailure clientFailure(MYSQL* mysql) {
  return OpenFailure{errors::Error(mysql_error(mysql)), mysql_errno(mysql), false};
}

}  // namespace

Connection::Connection(MYSQL* mysql) {
  call_.mysql = mysql;
  call_.watch = &watch_;
}

Connection::~Connection() {
  // The watch refers to the socket's descriptor, whose number the system may give to another
  // socket once it is closed.
  watch_.forget();  // before the socket closes
  // Closing the connection first detaches its statements, so closing them afterwards sends
  // nothing to the server.
  mysql_close(call_.mysql);
  statements_.clear();
}

std::unique_ptr<Connection> Connection::open(const Settings& settings, const Limits& limits,
                                             OpenFailure& failure) {
  MYSQL* mysql = mysql_init(nullptr);
  if (!mysql) {
    failure = OpenFailure{errors::New("sql: out of memory for a new connection")};
    return nullptr;
  }
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  std::size_t maxPacket = kMaxPacketBytes;
  unsigned localInfile = 0;
  // These options take effect at connect time, so they have to be set before clientConnect().
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(mysql, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
  mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &localInfile);
  // Every call runs in the non-blocking form (client_call.h).
  mysql_optionsv(mysql, MYSQL_OPT_NONBLOCK, 0);
  // The connection owns the handle from here on, so each early return below closes it; the failure
  // is filled in first, while the handle's error can still be read.
  std::unique_ptr<Connection> conn(new Connection(mysql));
  // One deadline covers both the login and the session setting: with a bound of 5 s and a login
  // that takes 4 s, 1 s is left for the SET.
  conn->beginStatement(limits.connectTimeout);
  CallContext& call = conn->call_;
  // A null name logs in without choosing a default database.
  const char* database = settings.database.empty() ? nullptr : settings.database.c_str();
  const std::string timedOut =
      fmt::format("sql: no connection to the database within {}", durationText(limits.connectTimeout));
  if (!clientConnect(call, settings.host.c_str(), settings.user.c_str(), settings.password.c_str(), database,
                     settings.port)) {
    failure = call.timedOut ? OpenFailure{errors::Error(timedOut), mysql_errno(mysql), true} : clientFailure(mysql);
    return nullptr;
  }
  if (limits.syncWait) {
    const std::string set = fmt::format("SET SESSION wsrep_sync_wait = {}", *limits.syncWait);
    if (clientQuery(call, set) != 0) {
      // A server built without the cluster's replication does not know the variable: it has
      // no other nodes to wait for, so there is nothing to set.
      if (mysql_errno(mysql) != kErrUnknownVariable || call.timedOut) {
        failure = call.timedOut ? OpenFailure{errors::Error(timedOut), mysql_errno(mysql), true} : clientFailure(mysql);
        return nullptr;
      }
    }
  }
  return conn;
}

bool Connection::looksAlive() const {
  if (broken_) return false;
  int fd = static_cast<int>(mysql_get_socket(call_.mysql));
  if (fd < 0) return false;
  // Between statements the server owes no data, so a readable socket means it was closed or holds
  // something unexpected. The zero time-out makes this a probe that does not wait: 0 means quiet
  // and usable, while 1 or an error means the connection should not be reused.
  pollfd p{fd, POLLIN, 0};
  int ready;
  do ready = ::poll(&p, 1, 0);
  while (ready < 0 && errno == EINTR);
  return ready == 0;
}

errors::Error Connection::statementError(MYSQL_STMT* stmt) {
  unsigned code = stmt ? mysql_stmt_errno(stmt) : 0;
  const char* sqlstate = stmt ? mysql_stmt_sqlstate(stmt) : "";
  const char* message = stmt ? mysql_stmt_error(stmt) : "";
  // A failure may be recorded on the connection alone, for instance when no statement could be
  // created, so the connection's error is used when the statement has none.
  if (code == 0) {
    code = mysql_errno(call_.mysql);
    sqlstate = mysql_sqlstate(call_.mysql);
    message = mysql_error(call_.mysql);
  }
  // Stored before the time-out check, so lastCode() gives the client's own code even when the
  // message is reworded.
  lastCode_ = code;
  // Tested before the code is interpreted, because the library reports an expired deadline as a
  // lost connection.
  if (call_.timedOut) {
    broken_ = true;
    return errors::Error(fmt::format("sql: the database did not answer within {}", durationText(timeout_)));
  }
  if (code == 0) {
    broken_ = true;
    return errors::New("sql: the client reported a failure without an error code");
  }
  // Other errors, such as a syntax error or a duplicate key, concern the statement only and leave
  // the connection usable.
  if (isConnectionError(code)) broken_ = true;
  return errors::Error(describe(code, sqlstate, message));
}

errors::Result<Statement*> Connection::statement(std::string_view query, std::atomic<std::uint64_t>& prepares) {
  // Keyed by the exact query text; a hit costs no round trip and does not count as a prepare.
  if (Statement* cached = statements_.find(query)) return {cached, {}};
  MYSQL_STMT* handle = mysql_stmt_init(call_.mysql);
  if (!handle) return {nullptr, statementError(nullptr)};
  auto stmt = std::make_unique<Statement>();
  stmt->handle = handle;
  // Runs under the deadline of the latest beginStatement(), so preparing uses up part of the
  // statement's own time.
  if (stmtPrepare(call_, handle, query) != 0) return {nullptr, statementError(handle)};
  prepares.fetch_add(1, std::memory_order_relaxed);
  stmt->paramCount = mysql_stmt_param_count(handle);
  // Added only after a successful prepare, so a query that failed is prepared afresh next time.
  return {statements_.add(query, std::move(stmt)), {}};
}

}  // namespace database
