/*
 * Brings up the service in stages: a test database, a temporary directory with key and
 * configuration, then the process itself. Each stage is stored in the LiveService as soon as it
 * exists, so an early return releases what was already made. The file also reads a process's
 * resource figures from /proc, which needs only a pid.
 */
#include "integration/websocket/live_service.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

namespace ws_test {

// whyNot is written on failure alone, so callers should test the returned pointer.
std::unique_ptr<LiveService> LiveService::start(std::string& whyNot) {
  auto server = testing_support::testDbServer();
  if (!server) {
    whyNot = testing_support::kNoTestDbReason;
    return nullptr;
  }
  // The constructor is private, which std::make_unique could not call.
  std::unique_ptr<LiveService> live(new LiveService());
  auto created = testing_support::TestDatabase::create(*server, testing_support::TestDatabase::Contents::kSchemaAndSample);
  if (created.err) {
    whyNot = "could not create the test database: " + created.err.message();
    return nullptr;
  }
  live->database_ = std::move(created.value);
  live->dir_ = std::make_unique<harness::TempDir>();
  const std::string& dir = live->dir_->path();
  // -traditional asks for the PKCS#1 form of the key, "BEGIN RSA PRIVATE KEY".
  auto key = testing_support::runProcess({"openssl", "genrsa", "-traditional", "-out", dir + "/key.pem", "2048"});
  if (key.status != 0) {
    whyNot = "openssl genrsa failed: " + key.output;
    return nullptr;
  }
  live->dir_->write("notfound.png", "NOT-FOUND");
  // The password and port are quoted so that YAML reads them as strings even when they are all
  // digits.
  live->dir_->write("config.yaml",
                    "DBuser: " + server->user + "\nDBpass: \"" + server->password + "\"\nDBhost: 127.0.0.1\nDBport: \"" +
                        std::to_string(server->port) + "\"\nDBname: " + live->database_->name() +
                        "\nsecretkey: \"websocket-test-secret\"\ntokenExpiration: 60\nprivatekey: " + dir +
                        "/key.pem\ndocument: " + dir + "/document/\nnotFoundImage: " + dir +
                        "/notfound.png\nclockInFolder: " + dir + "/document/selfie_attachment/\n");
  live->port_ = harness::freePort();
  live->process_ = std::make_unique<harness::ServiceProcess>(
      harness::ServiceProcess::Options{dir, {{"PORT", std::to_string(live->port_)}}});
  // The service must log this text with the same port, or start reports a failure.
  const std::string line = "connect to http://localhost:" + std::to_string(live->port_) + "/ for GraphQL playground";
  if (!live->process_->waitForLog(line)) {
    whyNot = "the service did not start: " + live->process_->log();
    return nullptr;
  }
  return live;
}

// Members go in reverse order of declaration: the process first, then its directory, then the
// database it used.
LiveService::~LiveService() = default;

ProcessFigures processFigures(pid_t pid) {
  ProcessFigures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream in(line);
    std::string name;
    // From "VmRSS:  1234 kB" this takes the name with its colon and 1234; the unit stays unread.
    long value = -1;
    in >> name >> value;
    if (name == "Threads:") f.threads = value;
    if (name == "VmRSS:") f.rssKiB = value;
    if (name == "VmHWM:") f.peakRssKiB = value;
  }
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    // Counting starts at 0, so -1 keeps meaning that the directory could not be opened.
    f.fds = 0;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++f.fds;
    }
    ::closedir(d);
  }
  return f;
}

}  // namespace ws_test
