/*
 * Runs MariaDB work for tests through child processes: SQL goes through the mariadb client, and a
 * private server is started by a bash script. SQL text is put in a temporary file that becomes the
 * client's standard input, and the client's exit status decides between success and an error that
 * carries its output. Creating, filling and dropping a test database take this path. A private
 * server keeps its folder and port over a restart, while its pid and socket path are read anew
 * from files after a launch.
 */
#include "tests/support/test_db.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace testing_support {
namespace {

// A variable that is set but empty counts as unset and gives the fallback.
std::string envOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::vector<std::string> clientArgs(const DbServer& server, std::string_view databaseName) {
  // The client accepts --no-defaults only as its first argument; it keeps the machine's option
  // files from changing the connection.
  std::vector<std::string> argv = {"mariadb", "--no-defaults", "--batch",
                                   "--user=" + server.user, "--password=" + server.password};
  if (!server.socket.empty()) {
    argv.push_back("--socket=" + server.socket);
  } else {
    // Without this the client would choose a Unix socket by itself if the host were ever
    // "localhost".
    argv.push_back("--protocol=TCP");
    argv.push_back("--host=" + server.host);
    argv.push_back("--port=" + std::to_string(server.port));
  }
  // Left out for statements such as CREATE DATABASE, which run before there is a database to
  // select.
  if (!databaseName.empty()) argv.push_back("--database=" + std::string(databaseName));
  return argv;
}

// A temporary file holding `text`, removed when this goes out of scope.
class TempFile {
 public:
  // When no file can be made, path_ stays empty; runSql() tests for that, and the destructor then
  // has nothing to remove.
  explicit TempFile(std::string_view text) {
    char pattern[] = "/tmp/test-db-sql-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd < 0) return;
    path_ = pattern;
    std::string_view rest = text;
    // write() may take fewer bytes than offered, so the loop drops what was taken and offers the
    // rest; an interrupted call is repeated.
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A zombie (Z) counts as gone: the process has ended, though its /proc entry stays until its
// parent collects it.
bool processGone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The state follows the parenthesised command name.
  auto close = line.rfind(')');
  // In "4711 (mariadbd) S 1" the last ')' is at index 14 and the state at 16. Searching from the
  // right copes with a command name that holds a ')' itself.
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

// Inside single quotes the shell treats nothing as special but the closing quote, so a quote in
// the text ends the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoteForShell(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out += "'";
  return out;
}

}  // namespace

// The socket path is not passed on; a pool gets the host and port.
database::Settings DbServer::settings(std::string_view databaseName) const {
  database::Settings s;
  s.user = user;
  s.password = password;
  s.host = host;
  s.port = port;
  s.database = std::string(databaseName);
  return s;
}

// The port alone decides whether there is a server; host, user and password keep the defaults of
// DbServer.
std::optional<DbServer> testDbServer() {
  const char* port = std::getenv("ATTENDANCE_TEST_DB_PORT");
  if (!port || !*port) return std::nullopt;
  DbServer server;
  server.port = static_cast<unsigned>(std::strtoul(port, nullptr, 10));
  server.socket = envOr("ATTENDANCE_TEST_DB_SOCKET", "");
  return server;
}

std::string sourceDir() { return envOr("ATTENDANCE_SOURCE_DIR", ATTENDANCE_TEST_DB_SOURCE_DIR); }

unsigned freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to pick a free port, which getsockname() then reports. A failure on the
  // way gives 0.
  addr.sin_port = 0;
  socklen_t length = sizeof addr;
  unsigned port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& stdinPath,
                         const std::string& workingDir, const std::vector<std::string>& extraEnv) {
  ProcessResult result;
  int pipeFds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies that dup2 puts on
  // 1 and 2 do not inherit the flag and stay open.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.output = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added: the input is opened before the change of
  // directory, so a relative stdinPath is resolved from the caller's directory.
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& extra : extraEnv) {
      // An inherited variable that extraEnv also names is dropped, so the child does not get two
      // entries for one name.
      if (extra.substr(0, extra.find('=')) == name) replaced = true;
    }
    if (!replaced) env.push_back(std::move(entry));
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  // The pointers are taken once env is complete, since adding another string could move the ones
  // already there.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    result.output = fmt::format("cannot run {}: {}", argv[0], std::strerror(rc));
    return result;
  }
  char buffer[4096];
  // End of file comes when the last write end is closed, which is why the parent has closed its
  // own. Reading comes before waitpid(): a child with more output than the pipe holds would
  // otherwise block while the parent waits for its exit.
  for (;;) {
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL (9) gives 137, as a shell would report it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

errors::Error runSqlFile(const DbServer& server, std::string_view databaseName, const std::string& path) {
  ProcessResult r = runProcess(clientArgs(server, databaseName), path);
  if (r.status != 0) {
    return errors::Error(fmt::format("mariadb client (exit {}) on {}: {}", r.status, path, r.output));
  }
  return {};
}

errors::Error runSql(const DbServer& server, std::string_view databaseName, std::string_view sql) {
  // The file must outlive the client run below, and is removed on return.
  TempFile file(sql);
  if (file.path().empty()) return errors::New("cannot write a temporary SQL file");
  return runSqlFile(server, databaseName, file.path());
}

// ---- TestDatabase ----

errors::Result<std::unique_ptr<TestDatabase>> TestDatabase::create(const DbServer& server, Contents contents) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  // The pid separates concurrent processes, the counter the databases of one process, and the
  // random part a pid that is used again.
  std::string name = fmt::format("test_{}_{}_{:08x}", ::getpid(), counter++, random());
  errors::Error err = runSql(server, "", fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", name));
  if (err) return {nullptr, err};
  // From here the object owns the database: an early return below destroys it, which drops the
  // partly filled database.
  std::unique_ptr<TestDatabase> db(new TestDatabase(server, name));
  std::string root = sourceDir();
  if (contents != Contents::kEmpty) {
    if ((err = runSqlFile(server, name, root + "/db/schema.sql"))) return {nullptr, err};
  }
  if (contents == Contents::kSchemaAndSample) {
    if ((err = runSqlFile(server, name, root + "/db/sample.sql"))) return {nullptr, err};
  }
  return {std::move(db), {}};
}

TestDatabase::~TestDatabase() {
  // A destructor cannot return an error, so the result is discarded. IF EXISTS allows for a test
  // that dropped the database itself.
  runSql(server_, "", fmt::format("DROP DATABASE IF EXISTS `{}`", name_));
}

// ---- PrivateDbServer ----

errors::Result<std::unique_ptr<PrivateDbServer>> PrivateDbServer::start() {
  char pattern[] = "/tmp/test-mdb-XXXXXX";
  if (!::mkdtemp(pattern)) return {nullptr, errors::Error(std::string("mkdtemp: ") + std::strerror(errno))};
  DbServer server;
  server.port = freePort();
  if (server.port == 0) return {nullptr, errors::New("no free port")};
  // Once the object exists, its destructor removes the folder, also when launch() fails.
  std::unique_ptr<PrivateDbServer> s(new PrivateDbServer(pattern, server));
  if (errors::Error err = s->launch()) return {nullptr, err};
  return {std::move(s), {}};
}

errors::Error PrivateDbServer::launch() {
  std::string script = sourceDir() + "/scripts/mariadb.sh";
  // The script is sourced because mariadb_start is called as a command of the same shell. The two
  // cat calls make the command fail when either file is missing, and put the contents into the
  // output quoted by the errors below.
  std::string command = fmt::format("source {} && mariadb_start {} {} && cat {}/pid && cat {}/socket_path",
                                    quoteForShell(script), quoteForShell(folder_), server_.port,
                                    quoteForShell(folder_), quoteForShell(folder_));
  ProcessResult r = runProcess({"bash", "-c", command});
  if (r.status != 0) return errors::Error(fmt::format("mariadb_start failed ({}): {}", r.status, r.output));
  std::ifstream pidFile(folder_ + "/pid");
  pidFile >> pid_;
  std::ifstream socketFile(folder_ + "/socket_path");
  std::getline(socketFile, server_.socket);
  if (pid_ <= 0 || server_.socket.empty()) {
    return errors::Error("mariadb_start wrote no pid or socket path: " + r.output);
  }
  return {};
}

// Without a pid there is nothing to stop, so a second call succeeds at once. ESRCH means that the
// process has already ended, which is no error either.
errors::Error PrivateDbServer::stop() {
  if (pid_ <= 0) return {};
  if (::kill(pid_, SIGTERM) != 0 && errno != ESRCH) {
    return errors::Error(std::string("kill: ") + std::strerror(errno));
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The server was started by the bash of launch() and is not a child of this process, so
  // waitpid() cannot wait for it; /proc is polled every 20 ms instead.
  while (!processGone(pid_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      return errors::Error(fmt::format("mariadbd {} did not stop within 60 s", pid_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Forgetting the pid keeps a later stop(), such as the destructor's, from signalling an
  // unrelated process that was given the same number.
  pid_ = 0;
  return {};
}

// The server is launched only after the old one has gone, since both use the same folder and port.
// The pid changes, so callers must read pid() again.
errors::Error PrivateDbServer::restart() {
  if (errors::Error err = stop()) return err;
  return launch();
}

PrivateDbServer::~PrivateDbServer() {
  // The server is stopped before its folder is removed, so that it does not lose its files while
  // running.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace testing_support
