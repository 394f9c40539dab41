// Starts the real service binary for a test: a private working folder, a config file,
// a free port; captures its standard error and stops it at the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace harness {

// A fresh folder under /tmp, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to path()/relative, creating folders on the way; returns the full path.
  std::string write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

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
