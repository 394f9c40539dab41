// Runs playground.test.mjs against the real service binary: a fresh database holding the
// schema and the sample data, a private folder with config.yaml and a login key, the
// service on a free port. Waits for the service's start-up line, runs the browser test
// with --url and --sample-data, then stops the service by its pid. Exits with the browser
// test's status; 77 (the test counts as skipped; under CI=true, 1), saying why, when node,
// the npm packages or the database server are missing (the browser test itself does the
// same without Chromium).
//
//   service_browser_driver NODE SCRIPT_DIR ARTIFACTS_DIR
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/harness/service_process.h"
#include "support/skip_status.h"
#include "support/fresh_database.h"
#include "support/test_db.h"

extern char** environ;

namespace {

constexpr int kSkipped = testing_support::kSkipExitStatus;

int skip(const std::string& why) { return testing_support::skippedStatus(why); }

int fail(const std::string& why) {
  std::printf("FAILED: %s\n", why.c_str());
  return 1;
}

std::string configFor(const testing_support::DbServer& db, const std::string& dbName,
                      const std::string& dir, const std::string& notFoundImage) {
  return "DBuser: " + db.user + "\nDBpass: \"" + db.password + "\"\nDBhost: 127.0.0.1\nDBport: \"" +
         std::to_string(db.port) + "\"\nDBname: " + dbName +
         "\nsecretkey: \"browser-test-secret\"\ntokenExpiration: 60\nprivatekey: " + dir +
         "/key.pem\ndocument: " + dir + "/document/\nnotFoundImage: " + notFoundImage +
         "\nclockInFolder: " + dir + "/document/selfie_attachment/\n";
}

// Runs argv with this process's standard output, error and environment; its exit status,
// or 128 + the signal that ended it.
int runInherited(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    std::printf("cannot start %s: %s\n", argv[0].c_str(), std::strerror(rc));
    return 127;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NODE SCRIPT_DIR ARTIFACTS_DIR\n", argv[0]);
    return 2;
  }
  const std::string node = argv[1];
  const std::string scriptDir = argv[2];
  const std::string artifacts = argv[3];
  if (node.empty() || node.find("NOTFOUND") != std::string::npos) {
    return skip("node is not installed, the browser test needs it");
  }
  for (const char* package : {"playwright-core", "react", "react-dom", "graphiql"}) {
    if (!std::filesystem::exists(scriptDir + "/node_modules/" + package + "/package.json")) {
      return skip(std::string("the npm package ") + package + " is not installed in " + scriptDir +
                  "/node_modules; scripts/browser_deps.sh installs it (npm ci)");
    }
  }
  if (!testing_support::testDbServer()) return skip(testing_support::kNoTestDbReason);
  std::string whyNot;
  std::unique_ptr<testing_support::FreshDatabase> database = testing_support::FreshDatabase::open(whyNot);
  if (!database) return fail(whyNot);

  harness::TempDir dir;
  auto key = testing_support::runProcess(
      {"openssl", "genrsa", "-traditional", "-out", dir.path() + "/key.pem", "2048"});
  if (key.status != 0) return fail("openssl genrsa failed: " + key.output);
  const std::string notFoundImage = testing_support::sourceDir() + "/assets/not-found.png";
  dir.write("config.yaml", configFor(database->server(), database->database().name(), dir.path(), notFoundImage));

  const int port = harness::freePort();
  harness::ServiceProcess service({dir.path(), {{"PORT", std::to_string(port)}}});
  const std::string startup = "connect to http://localhost:" + std::to_string(port) + "/ for GraphQL playground";
  if (!service.waitForLog(startup)) {
    return fail("the service did not print \"" + startup + "\"; its log:\n" + service.log());
  }
  std::printf("service %s (pid %d) on port %d over database %s\n", harness::serviceBinary().c_str(),
              static_cast<int>(service.pid()), port, database->database().name().c_str());

  const int status = runInherited({node, scriptDir + "/playground.test.mjs", "--url",
                                   "http://127.0.0.1:" + std::to_string(port), "--sample-data",
                                   "--artifacts", artifacts, "--label", "service"});

  ::kill(service.pid(), SIGTERM);
  std::optional<int> exited = service.waitForExit(std::chrono::seconds(10));
  if (!exited) std::printf("the service did not end within 10 s of SIGTERM; it is killed\n");
  if (status != 0 && status != kSkipped) std::printf("service log:\n%s", service.log().c_str());
  return status == 0 || status == kSkipped ? status : 1;
}
