// MariaDB for tests: the shared test server, throwaway databases on it, and private servers
// that a test may stop and start at will.
//
// The test run provides one server through the environment:
//   ATTENDANCE_TEST_DB_PORT    TCP port on 127.0.0.1 (tests that need a database skip
//                              when it is unset)
//   ATTENDANCE_TEST_DB_SOCKET  its Unix socket (optional; the client binary then uses it)
// with the user app / apppw holding all privileges.
//
// SQL files are loaded through the `mariadb` client binary, which understands the
// DELIMITER lines of db/schema.sql.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/database/pool.h"
#include "pkg/errors/errors.h"

namespace testing_support {

struct DbServer {
  std::string host = "127.0.0.1";
  unsigned port = 0;
  std::string socket;  // empty: the client binary connects over TCP
  std::string user = "app";
  std::string password = "apppw";

  // Settings for a pool on this server and database.
  database::Settings settings(std::string_view databaseName) const;
};

// The reason given when a test skips for want of a server.
inline constexpr const char* kNoTestDbReason =
    "ATTENDANCE_TEST_DB_PORT is not set: no MariaDB server for this test "
    "(scripts/test starts one)";

// The server named by the environment, if any.
std::optional<DbServer> testDbServer();

// The source tree: ATTENDANCE_SOURCE_DIR, else the tree this helper was built from.
std::string sourceDir();

// Runs SQL text through the client binary against `databaseName` (empty: none). The error
// carries the client's output.
errors::Error runSql(const DbServer& server, std::string_view databaseName, std::string_view sql);
errors::Error runSqlFile(const DbServer& server, std::string_view databaseName,
                         const std::string& path);

// A freshly created database with a unique name, dropped again by the destructor.
class TestDatabase {
 public:
  enum class Contents { kEmpty, kSchema, kSchemaAndSample };

  // Creates the database and loads db/schema.sql (and db/sample.sql) into it.
  static errors::Result<std::unique_ptr<TestDatabase>> create(
      const DbServer& server, Contents contents = Contents::kSchemaAndSample);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const DbServer& server() const { return server_; }
  database::Settings settings() const { return server_.settings(name_); }
  // Runs SQL text in this database.
  errors::Error run(std::string_view sql) const { return runSql(server_, name_, sql); }

 private:
  TestDatabase(DbServer server, std::string name) : server_(std::move(server)), name_(std::move(name)) {}
  DbServer server_;
  std::string name_;
};

// A MariaDB server of a test's own, started with scripts/mariadb.sh in a fresh temporary
// folder on a free port. The destructor stops it (by its pid) and removes the folder.
class PrivateDbServer {
 public:
  static errors::Result<std::unique_ptr<PrivateDbServer>> start();
  ~PrivateDbServer();
  PrivateDbServer(const PrivateDbServer&) = delete;
  PrivateDbServer& operator=(const PrivateDbServer&) = delete;

  // Stops the server: SIGTERM to its pid, then waits until the process is gone.
  errors::Error stop();
  // Starts it again in the same folder, on the same port.
  errors::Error restart();

  const DbServer& server() const { return server_; }
  int pid() const { return pid_; }
  const std::string& folder() const { return folder_; }

 private:
  PrivateDbServer(std::string folder, DbServer server) : folder_(std::move(folder)), server_(std::move(server)) {}
  errors::Error launch();
  std::string folder_;
  DbServer server_;
  int pid_ = 0;
};

// Runs a program (argv[0] is looked up in PATH) with its standard input from `stdinPath`
// (empty: /dev/null); returns its exit status (or 128 + signal) and its combined output.
struct ProcessResult {
  int status = -1;
  std::string output;
};
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& stdinPath = "",
                         const std::string& workingDir = "",
                         const std::vector<std::string>& extraEnv = {});

// A TCP port on 127.0.0.1 that was free a moment ago.
unsigned freePort();

}  // namespace testing_support
