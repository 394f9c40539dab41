// Starts the real service binary for a test: a private working folder, a config file,
// a free port; captures its standard error and stops it at the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace harness {

// A fresh folder for one test, removed with everything in it afterwards.
using TempDir = internal_test::TempFolder;

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int freePort();

// The service binary built with the tests.
std::string serviceBinary();

class ServiceProcess {
 public:
  struct Options {
    std::string workDir;                          // the working directory (holds the config)
    std::map<std::string, std::string> env;       // added to a minimal environment
  };
  explicit ServiceProcess(Options options);
  ~ServiceProcess();  // stops the process when still running

  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Waits until standard error holds `text`; false at the deadline or when the process ended.
  bool waitForLog(const std::string& text,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Waits for the process to end; its exit status, or nullopt at the deadline.
  std::optional<int> waitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Everything written to standard error so far.
  std::string log() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string logPath_;
  std::optional<int> status_;
};

// Polls `condition` every few milliseconds until it holds or the deadline passes.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace harness
