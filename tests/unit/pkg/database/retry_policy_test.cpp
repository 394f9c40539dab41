// Which failed statements run again: never one whose outcome is unknown unless it is declared
// safe to repeat; always one that cannot have run.
#include <gtest/gtest.h>

#include "pkg/database/error_codes.h"

namespace {

using database::FailedAt;

// The same code gets different answers by phase. 1047 runs again for any statement at connect, but
// at prepare and execute only for a declared one; 2013 runs again undeclared at prepare, yet not
// at execute.
TEST(DatabaseRetryPolicy, DecisionsByPhaseCodeAndDeclaration) {
  struct Case {
    const char* what;
    unsigned code;
    FailedAt where;
    // At prepare this separates a lost connection from a syntax error, which would fail the same
    // way again.
    bool broken;
    // The declaration helps only with passing failures: a duplicate key (1062) or a lock wait
    // timeout (1205) is refused even with it.
    bool idempotent;
    bool retry;
  };
  // In the connect rows, the retried ones are undeclared and the refused ones declared. So the
  // flag is shown to be unnecessary for 1040 and unable to rescue a wrong password.
  const Case cases[] = {
      // Connecting: passing failures only, for any statement.
      {"handshake dropped by a balancer", 2013, FailedAt::kConnect, true, false, true},
      {"too many connections", 1040, FailedAt::kConnect, true, false, true},
      {"node not ready at connect", 1047, FailedAt::kConnect, true, false, true},
      {"shutdown in progress", 1053, FailedAt::kConnect, true, false, true},
      {"refused", 2002, FailedAt::kConnect, true, true, false},
      {"unknown host", 2005, FailedAt::kConnect, true, true, false},
      {"wrong password", 1045, FailedAt::kConnect, true, true, false},
      {"unknown database", 1049, FailedAt::kConnect, true, true, false},
      // Before execution nothing ran: a broken connection is retried for any statement.
      {"lost while preparing", 2013, FailedAt::kPrepare, true, false, true},
      {"gone away while preparing", 2006, FailedAt::kPrepare, true, false, true},
      {"syntax error", 1064, FailedAt::kPrepare, false, true, false},
      {"unknown table", 1146, FailedAt::kPrepare, false, true, false},
      {"node not ready at prepare, not declared", 1047, FailedAt::kPrepare, true, false, false},
      {"node not ready at prepare, declared", 1047, FailedAt::kPrepare, true, true, true},
      // Sent: unknown outcome; only a statement declared safe to repeat runs again.
      {"lost after sending", 2013, FailedAt::kExecute, true, false, false},
      {"lost after sending, declared", 2013, FailedAt::kExecute, true, true, true},
      {"gone away after sending", 2006, FailedAt::kExecute, true, false, false},
      {"killed mid-statement", 1927, FailedAt::kExecute, true, false, false},
      {"killed mid-statement, declared", 1927, FailedAt::kExecute, true, true, true},
      {"deadlock", 1213, FailedAt::kExecute, false, false, false},
      {"deadlock, declared", 1213, FailedAt::kExecute, false, true, true},
      {"node not ready", 1047, FailedAt::kExecute, true, false, false},
      {"node not ready, declared", 1047, FailedAt::kExecute, true, true, true},
      {"duplicate key, declared", 1062, FailedAt::kExecute, false, true, false},
      {"lock wait timeout, declared", 1205, FailedAt::kExecute, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(database::shouldRetry(c.code, c.where, c.broken, c.idempotent), c.retry);
  }
}

// Dropping the connection and running the statement again are separate decisions. 2002 counts as a
// connection error here, yet a refused connect is not retried.
TEST(DatabaseRetryPolicy, ConnectionLevelErrorsDropTheConnection) {
  for (unsigned code : {2002u, 2006u, 2013u, 2014u, 1040u, 1047u, 1053u, 1927u, 4031u}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(database::isConnectionError(code));
  }
  // The reverse holds too: 1213 leaves the connection usable, since a deadlock rolls back the
  // transaction and not the session, and a declared statement still runs again after it.
  for (unsigned code : {1062u, 1064u, 1146u, 1213u, 1205u, 1045u}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(database::isConnectionError(code));
  }
}

}  // namespace
