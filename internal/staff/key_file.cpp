#include "internal/staff/key_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "pkg/log/log.h"

namespace staff {
namespace {

constexpr std::string_view kBeginPrefix = "-----BEGIN ";
constexpr std::string_view kEndPrefix = "-----END ";

errors::Error systemError(std::string_view operation, const std::string& path, int code) {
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

// Asks OpenSSL's PEM reader about one candidate block; returns its type when it reads the
// candidate as a block. Leaves nothing on this thread's OpenSSL error queue.
std::optional<std::string> readBlockType(std::string_view candidate) {
  if (candidate.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  BIO* bio = BIO_new_mem_buf(candidate.data(), static_cast<int>(candidate.size()));
  if (bio == nullptr) {
    ERR_clear_error();
    return std::nullopt;
  }
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  std::optional<std::string> type;
  if (PEM_read_bio(bio, &name, &header, &data, &length) == 1 && name != nullptr) {
    type = std::string(name);
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  BIO_free(bio);
  ERR_clear_error();
  return type;
}

}  // namespace

// Key files are a few kilobytes: one or two reads of this size take one whole.
constexpr std::size_t kReadChunk = 16 * 1024;

errors::Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, systemError("open", path, errno)};
  FileCloser closer(fd);
  std::string content;
  char buffer[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, systemError("read", path, errno)};
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return {std::move(content), {}};
}

std::optional<std::string> firstPemBlockType(std::string_view content) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t blockStart = kNone;  // where the current candidate's begin line starts
  std::size_t lineStart = 0;
  while (lineStart < content.size()) {
    std::size_t newline = content.find('\n', lineStart);
    std::size_t lineEnd = newline == std::string_view::npos ? content.size() : newline + 1;
    std::string_view line = content.substr(lineStart, lineEnd - lineStart);
    if (line.starts_with(kBeginPrefix)) {
      // A block cannot hold another begin line, so a later one starts the next candidate.
      blockStart = lineStart;
    } else if (blockStart != kNone && line.starts_with(kEndPrefix)) {
      std::optional<std::string> type =
          readBlockType(content.substr(blockStart, lineEnd - blockStart));
      if (type) return type;
      blockStart = kNone;
    }
    lineStart = lineEnd;
  }
  return std::nullopt;
}

std::optional<std::string> keyFileProblem(const std::string& path) {
  errors::Result<std::string> file = readWholeFile(path);
  if (file.err) return "read key file: " + file.err.message();
  std::optional<std::string> type = firstPemBlockType(file.value);
  if (!type) return std::string("bad key data: not PEM-encoded");
  if (*type != kKeyType) {
    return "unknown key type " + logging::quote(*type) + ", want " + logging::quote(kKeyType);
  }
  return std::nullopt;
}

}  // namespace staff
