/*
 * Runs the service as a child process and watches it through its log file and waitpid. The child
 * gets a small environment built from scratch, and its standard error goes to a file that log()
 * rereads whole each time. Both wait methods poll, and whichever sees the process end stores the
 * status, because a child can be reaped only once. The destructor relies on that stored status to
 * know whether there is still something to kill.
 */
#include "integration/harness/service_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace harness {

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then tells which port it took.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

std::string serviceBinary() {
  // The variable takes precedence over the folder compiled in.
  const char* dir = std::getenv("ATTENDANCE_BINARY_DIR");
  return std::string(dir != nullptr ? dir : ATTENDANCE_BINARY_DIR_DEFAULT) + "/server/attendance";
}

ServiceProcess::ServiceProcess(Options options) {
  logPath_ = options.workDir + "/service.log";
  std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin", "TZ=UTC"};
  // The test's own TMPDIR is passed on only when the options set none, so the child does not get
  // two.
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && !options.env.count("TMPDIR")) {
    envStrings.push_back(std::string("TMPDIR=") + tmp);
  }
  for (const auto& [k, v] : options.env) envStrings.push_back(k + "=" + v);
  // These pointers point into envStrings, so nothing may be added to it from here on: growth could
  // move the strings. execve needs the closing null.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // Worked out before the fork, so that the child makes only system calls and needs no allocator
  // lock that another thread might have held.
  std::string binary = serviceBinary();

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (::chdir(options.workDir.c_str()) != 0) _exit(127);
    int fd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(127);
    ::dup2(fd, 2);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    char* argv[] = {binary.data(), nullptr};
    ::execve(binary.c_str(), argv, envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and the flushing of buffers
    // copied from the parent.
    _exit(127);
  }
}

ServiceProcess::~ServiceProcess() {
  // Once the status is known the process has been reaped and its number may belong to another one,
  // so it must not be signalled. The waitpid after the kill leaves no zombie.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

std::string ServiceProcess::log() const {
  std::ifstream in(logPath_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds deadline) {
  if (status_) return status_;
  auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A death by signal follows the shell's convention: SIGKILL, number 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

bool ServiceProcess::waitForLog(const std::string& text, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (log().find(text) != std::string::npos) return true;
    if (status_) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // The text may have been written between the search above and the end of the process, so the
      // finished log is searched once more.
      return log().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last try after the deadline, so the condition is tested at least once even with a deadline
  // of zero.
  return condition();
}

}  // namespace harness
