/*
 * Runs the client library's start/continue function pairs to completion under a deadline. Each
 * public wrapper names its pair and hands it to nonBlocking(), which holds the result and lets
 * drive() alternate between waiting on the socket and resuming the library. The CallContext
 * supplies the handle, the watch and the deadline, and it carries the time-out flag back to the
 * caller. The flag is only ever set here, so whoever starts the next statement has to clear it.
 */
#include "pkg/database/client_call.h"

namespace database {
namespace {

// Ties the library's per-thread setup and teardown to the lifetime of a thread_local object.
struct ClientThread {
  ClientThread() { mysql_thread_init(); }
  ~ClientThread() { mysql_thread_end(); }
};

// Drives one non-blocking call: `start()` begins it and `resume(ready)` goes on once the
// socket is ready or the deadline has passed; both give the library's wait status, 0 when the
// call is complete.
template <class Start, class Resume>
void drive(CallContext& call, Start start, Resume resume) {
  int status = start();
  while (status != 0) {
    int ready = MYSQL_WAIT_TIMEOUT;
    if (status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT)) {
      const bool writable = (status & MYSQL_WAIT_WRITE) != 0;
      // The socket is asked for on each round, since during a connect it does not exist before the
      // call has started.
      const int fd = static_cast<int>(mysql_get_socket(call.mysql));
      if (call.watch->waitUntil(fd, writable, call.deadline)) {
        ready = writable ? MYSQL_WAIT_WRITE : (status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT));
      } else {
        // Handing the library a time-out makes it fail the call as a lost connection.
        call.timedOut = true;
      }
    }
    // The loop does not stop at a time-out: the library gets MYSQL_WAIT_TIMEOUT and must itself
    // finish the call, so that its state and error code are settled before the result is used.
    status = resume(ready);
  }
}

template <class Ret, class Handle, class... Rest>
Ret nonBlocking(CallContext& call, int (*start)(Ret*, Handle, Rest...), int (*resume)(Ret*, Handle, int),
                Handle handle, Rest... rest) {
  // The library stores the result through this pointer when the call completes, possibly in a
  // later resume, so the variable has to live until drive() returns.
  Ret ret{};
  drive(
      call, [&] { return start(&ret, handle, rest...); }, [&](int ready) { return resume(&ret, handle, ready); });
  return ret;
}

}  // namespace

void enterClientThread() {
  // Constructed on a thread's first pass and skipped afterwards, so repeated calls are cheap.
  thread_local ClientThread registration;
  (void)registration;
}

MYSQL* clientConnect(CallContext& call, const char* host, const char* user, const char* password,
                     const char* database, unsigned port) {
  // The null socket name and the zero flags carry explicit types because the argument types are
  // deduced from both the library function and the values, and the two must agree exactly.
  return nonBlocking(call, mysql_real_connect_start, mysql_real_connect_cont, call.mysql, host, user, password,
                     database, port, static_cast<const char*>(nullptr), 0UL);
}

int clientQuery(CallContext& call, std::string_view text) {
  return nonBlocking(call, mysql_real_query_start, mysql_real_query_cont, call.mysql, text.data(),
                     static_cast<unsigned long>(text.size()));
}

int clientPing(CallContext& call) { return nonBlocking(call, mysql_ping_start, mysql_ping_cont, call.mysql); }

int stmtPrepare(CallContext& call, MYSQL_STMT* stmt, std::string_view query) {
  return nonBlocking(call, mysql_stmt_prepare_start, mysql_stmt_prepare_cont, stmt, query.data(),
                     static_cast<unsigned long>(query.size()));
}

int stmtExecute(CallContext& call, MYSQL_STMT* stmt) {
  return nonBlocking(call, mysql_stmt_execute_start, mysql_stmt_execute_cont, stmt);
}

int stmtFetch(CallContext& call, MYSQL_STMT* stmt) {
  return nonBlocking(call, mysql_stmt_fetch_start, mysql_stmt_fetch_cont, stmt);
}

int stmtNextResult(CallContext& call, MYSQL_STMT* stmt) {
  return nonBlocking(call, mysql_stmt_next_result_start, mysql_stmt_next_result_cont, stmt);
}

void stmtFreeResult(CallContext& call, MYSQL_STMT* stmt) {
  my_bool ignored = nonBlocking(call, mysql_stmt_free_result_start, mysql_stmt_free_result_cont, stmt);
  (void)ignored;
}

}  // namespace database
