#include "pkg/files/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace files {
namespace {

// The files read here are a few kilobytes: one or two reads of this size take one whole.
constexpr std::size_t kReadChunk = 16 * 1024;

errors::Error systemError(const char* operation, const std::string& path, int code) {
  return errors::New(std::string(operation) + " " + path + ": " + std::strerror(code));
}

// Closes a file descriptor when it goes out of scope.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

errors::Result<std::string> readWholeFile(const std::string& path, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {{}, systemError("open", path, errno)};
  FileCloser closer(fd);
  std::string content;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, systemError("read", path, errno)};
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > maxBytes - content.size()) {
      return {{}, errors::New("read " + path + ": file too large")};
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return {std::move(content), {}};
}

}  // namespace files
