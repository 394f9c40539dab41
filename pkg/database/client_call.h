// Calls into the client library with a deadline, on fibers and ordinary threads alike.
//
// Every call runs in the library's non-blocking form. Where it would wait for the server, a
// fiber gives its thread away until the socket is ready (FdWatch) and an ordinary thread polls;
// both stop waiting at the call's deadline, and the library then ends the call with a
// lost-connection error, which `timedOut` tells apart from a real loss.
#pragma once

#include <mysql.h>

#include <chrono>
#include <string_view>

#include "pkg/concurrency/fd_watch.h"

namespace database {

using Clock = std::chrono::steady_clock;

// One connection's handle, the watch of its socket and the deadline of what runs on it now.
struct CallContext {
  MYSQL* mysql = nullptr;
  concurrency::FdWatch* watch = nullptr;
  Clock::time_point deadline = Clock::time_point::max();
  bool timedOut = false;  // a call ran into the deadline (the connection is then unusable)
};

// Registers the calling thread with the client library for as long as the thread lives.
void enterClientThread();

// Each returns what its blocking namesake returns.
MYSQL* clientConnect(CallContext& call, const char* host, const char* user, const char* password,
                     const char* database, unsigned port);
int clientQuery(CallContext& call, std::string_view text);
int clientPing(CallContext& call);
int stmtPrepare(CallContext& call, MYSQL_STMT* stmt, std::string_view query);
int stmtExecute(CallContext& call, MYSQL_STMT* stmt);
int stmtFetch(CallContext& call, MYSQL_STMT* stmt);
int stmtNextResult(CallContext& call, MYSQL_STMT* stmt);
void stmtFreeResult(CallContext& call, MYSQL_STMT* stmt);

}  // namespace database
