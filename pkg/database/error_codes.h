// What the client's and the server's error codes mean to the pool: whether a connection can
// still be trusted, how an error is worded, and whether a failed statement may run again.
#pragma once

#include <string>

namespace database {

// Codes from 2000 to 2999 are the client library's own errors.
bool isClientError(unsigned code);

// Errors after which the connection cannot be trusted for another statement: the client's
// own (lost connection, gone away, out of sync, ...), the server's connection-level ones, and
// a cluster node that is not ready (a new connection may reach another node).
bool isConnectionError(unsigned code);

// A failure to connect that a new attempt a moment later may not meet: the server or the
// balancer in front of it dropped the handshake, has too many connections, is shutting down or
// is a cluster node not yet ready. A refused or unreachable address, a wrong password or an
// unknown database are not: they do not go away within a retry's pause.
bool isTransientConnectError(unsigned code);

// Errors that leave no trace of the statement, so that one declared safe to repeat may run
// again: a deadlock (the server rolled the statement back) and a cluster node not ready.
bool isRepeatableError(unsigned code);

// The client's own text for its errors, "Error <code> (<SQLSTATE>): <message>" for the server's.
std::string describe(unsigned code, const char* sqlstate, const char* message);

// Where in its run a statement failed, for the retry decision.
enum class FailedAt {
  kConnect,  // no connection could be opened
  kPrepare,  // before the statement was sent for execution: nothing ran
  kExecute,  // the statement was sent: it may have run, wholly or in part
};

// Whether a statement that failed with `code` at `where` runs again on a new connection.
//   kConnect: when the failure is transient (above);
//   kPrepare: when the connection broke (any statement: nothing was executed);
//   kExecute: only a statement declared safe to repeat, when the connection broke (the
//             outcome is unknown) or the error is repeatable (deadlock, node not ready).
// A statement not declared safe to repeat never runs twice.
bool shouldRetry(unsigned code, FailedAt where, bool connectionBroken, bool idempotent);

// Codes used by name.
inline constexpr unsigned kErrNodeNotReady = 1047;   // WSREP has not yet prepared node
inline constexpr unsigned kErrDeadlock = 1213;
inline constexpr unsigned kErrUnknownVariable = 1193;
inline constexpr unsigned kErrNeedReprepare = 1615;  // prepare the statement again
inline constexpr unsigned kErrServerLost = 2013;
inline constexpr unsigned kErrServerGone = 2006;

}  // namespace database
