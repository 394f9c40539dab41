// Sends a file as the answer to an HTTP request, with the conditional-request and
// byte-range rules of RFC 9110.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include <unistd.h>

#include "pkg/web/request.h"
#include "pkg/web/response_writer.h"

namespace server {

// Bytes read from the file and handed to the writer at a time.
inline constexpr std::size_t kFileChunkSize = 64 * 1024;

// Whether `path` has an element that is exactly "..", counting both "/" and "\" as
// separators ("/a/../b", "..", "/a/..\b", but not "/a/..b").
bool hasDotDotElement(std::string_view path);

// The answer to a failed open() of the file to serve: 404 "404 page not found" when
// nothing is there (ENOENT, ENOTDIR), 403 "403 Forbidden" when access is refused
// (EACCES, EPERM), 500 "500 Internal Server Error" for any other errno.
struct OpenFailureAnswer {
  int status;
  std::string_view text;
};
OpenFailureAnswer openFailureAnswer(int errnoValue);

// An open file descriptor, closed when the object goes; -1 holds none.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens `path` the way the file server reads it: read-only, and without waiting on a
// named pipe. The descriptor, or -1 with errno set; a path holding a NUL byte gives ENOENT.
int openForServing(const std::string& path);

// The most ranges one Range header may ask for before the whole file is sent instead:
// kDefaultMaxRanges unless start-up set another number (MAX_RANGES, server/settings.h).
std::size_t maxRangesPerRequest();
// Sets it; called once during start-up, before serving.
void setMaxRangesPerRequest(std::size_t maxRanges);

// Answers request `r` with the file at `path`, in this order:
//
// 1. 400 "invalid URL path" when the request's decoded path has a ".." element.
// 2. 301 to "./" (plus "?" and the raw query when the request has a non-empty one) when
//    the decoded path ends in "/index.html".
// 3. The open failures of openFailureAnswer. A folder, or anything else that is not a
//    regular file (a device, a pipe), answers 404 "404 page not found": folders are not
//    listed, and their existence is not revealed. A path holding a NUL byte names no file.
// 4. The conditional headers (evaluatePreconditions): 412 "412 Precondition Failed", or a
//    304 that keeps "Last-Modified" and drops "Content-Type" and "Content-Length".
// 5. For GET, the Range header (parseRange), honoured only when an If-Range, if any,
//    holds: 206 with "Content-Range" for one range, 206 "multipart/byteranges" for
//    several, 416 "416 Range Not Satisfiable" with "Content-Range: bytes */<size>" for an
//    unsatisfiable or malformed "bytes" range. Other methods get the whole file.
// 6. Otherwise 200 with the whole file.
//
// Successful answers carry "Content-Type" (a value the caller set beforehand is kept;
// otherwise by the file name's extension, else sniffed from the first 512 bytes),
// "Last-Modified" (omitted when the modification time is the epoch itself),
// "Accept-Ranges: bytes" and "Content-Length". The body is streamed in chunks of
// kFileChunkSize; a HEAD request gets the headers and no body. Error bodies are plain
// text ending in a line feed, written with web::writeError.
boost::asio::awaitable<void> serveFile(web::ResponseWriter& w, const web::Request& r,
                                       std::string path);

// As serveFile, for a file the caller has opened already (so that a file renamed or
// removed after the caller looked at it is still the one sent). `path` only names it:
// its extension picks the Content-Type. Steps 1 and 2 apply as above; an invalid `file`
// answers as a failed open with errno ENOENT.
boost::asio::awaitable<void> serveOpenedFile(web::ResponseWriter& w, const web::Request& r,
                                             FileDescriptor file, std::string path);

}  // namespace server
