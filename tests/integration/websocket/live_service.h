// The real service binary over a fresh MariaDB database holding the schema and the sample
// data (db/sample.sql), with a login key file, on a free port: what the WebSocket tests,
// the interop tests with published clients and the WebSocket benchmark run against.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "integration/harness/service_process.h"
#include "support/test_db.h"

namespace ws_test {

class LiveService {
 public:
  // Starts the service; null, with the reason in `whyNot`, when there is no database
  // server (ATTENDANCE_TEST_DB_PORT unset) or the service does not come up.
  static std::unique_ptr<LiveService> start(std::string& whyNot);
  ~LiveService();

  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  // The service's standard error so far.
  std::string log() const { return process_->log(); }
  const testing_support::TestDatabase& database() const { return *database_; }

 private:
  LiveService() = default;
  std::unique_ptr<testing_support::TestDatabase> database_;
  std::unique_ptr<harness::TempDir> dir_;
  std::unique_ptr<harness::ServiceProcess> process_;
  int port_ = 0;
};

// Figures of a running process from /proc: threads, open file descriptors, resident
// memory (VmRSS) and its peak (VmHWM), in KiB.
struct ProcessFigures {
  long threads = -1;
  long fds = -1;
  long rssKiB = -1;
  long peakRssKiB = -1;
};
ProcessFigures processFigures(pid_t pid);

}  // namespace ws_test
