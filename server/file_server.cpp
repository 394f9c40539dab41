/*
 * Serves one regular file as an HTTP answer: whole, as a single byte range, or as a multipart body
 * of several ranges. Both entry points first let the URL path decide on a refusal or redirect,
 * then hand a raw descriptor to a common routine. That routine settles the content type, then the
 * preconditions, then the ranges, and only then fixes the status, since headers cannot change
 * afterwards. Reads name their offset explicitly, so they neither use nor move the descriptor's
 * file position.
 */
#include "server/file_server.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/log/log.h"
#include "server/http_ranges.h"
#include "server/media_types.h"
#include "server/mime_sniff.h"

namespace server {
namespace {

// Reads up to `size` bytes at `offset`, retrying short reads. Returns the count read
// (less than `size` only at the end of the file), or -1 on a read error.
std::int64_t readAt(int fd, char* buffer, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    // Both the buffer position and the file offset advance by what has arrived, so a short read
    // resumes where it stopped.
    const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

// Sends `length` bytes from `offset`. Returns false when the file could not be read to
// the end of the range or the client went away; the answer is then cut short and the
// connection cannot be reused for another request.
boost::asio::awaitable<bool> sendRange(web::ResponseWriter& w, int fd, std::int64_t offset,
                                       std::int64_t length) {
  errors::Error err = co_await w.writeFile(fd, offset, length);
  co_return !err;
}

// Yields 32 hex digits, 16 from each 64-bit draw, lowest four bits first. The generator is per
// thread, so I/O threads need no lock around it.
std::string multipartBoundary() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  for (int i = 0; i < 2; ++i) {
    std::uint64_t bits = generator();
    for (int j = 0; j < 16; ++j) {
      boundary.push_back(kHex[bits & 0xF]);
      bits >>= 4;
    }
  }
  return boundary;
}

std::int64_t currentUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Compares whole elements between slashes or backslashes: "a/../b" and "a\.." match, while "a..b"
// does not. After the last element, start becomes size + 1, which ends the loop.
bool hasDotDotElement(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Folds errno values into three answers. A path that runs through a non-directory counts as
// missing, and an unlisted error, such as running out of descriptors, becomes a 500.
OpenFailureAnswer openFailureAnswer(int errnoValue) {
  switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
      return {404, "404 page not found"};
    case EACCES:
    case EPERM:
      return {403, "403 Forbidden"};
    default:
      return {500, "500 Internal Server Error"};
  }
}

namespace {

// Steps 1 and 2 of serveFile, which depend on the request alone. True when they answered.
boost::asio::awaitable<bool> answeredByPath(web::ResponseWriter& w, const web::Request& r) {
  // This looks at the URL path of the request, not at the file path the caller passes to be
  // opened.
  if (hasDotDotElement(r.path)) {
    co_await web::writeError(w, "invalid URL path", 400);
    co_return true;
  }
  if (r.path.ends_with("/index.html")) {
    // The relative target resolves against the request's directory: "/docs/index.html?x=1" gets
    // "./?x=1", which leads to "/docs/?x=1".
    std::string location = "./";
    if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
    w.header().set("Location", location);
    w.writeHeader(301);
    co_return true;
  }
  co_return false;
}

// The rest of serveFile, from the open descriptor on.
// `openedFd` (or -1) is owned here: a descriptor, unlike an object with a destructor,
// passes into a coroutine frame without g++ 12 mishandling the frame.
boost::asio::awaitable<void> sendOpenedFile(web::ResponseWriter& w, const web::Request& r,
                                            int openedFd, int openError, const std::string& path) {
  FileDescriptor file(openedFd);
  if (!file.valid()) {
    const OpenFailureAnswer answer = openFailureAnswer(openError);
    co_await web::writeError(w, answer.text, answer.status);
    co_return;
  }
  const int fd = file.get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    co_await web::writeError(w, "500 Internal Server Error", 500);
    co_return;
  }
  // Opening also succeeds on directories and named pipes, so the type is checked on the open
  // descriptor before anything is read. They are answered as if missing.
  if (!S_ISREG(info.st_mode)) {
    co_await web::writeError(w, "404 page not found", 404);
    co_return;
  }
  const std::int64_t size = info.st_size;
  // A modification time of zero counts as unknown: no Last-Modified goes out, and the precondition
  // and If-Range checks receive no date.
  const std::optional<std::int64_t> modified =
      info.st_mtim.tv_sec == 0 ? std::nullopt : std::optional<std::int64_t>(info.st_mtim.tv_sec);

  web::Headers& h = w.header();
  std::string contentType;
  // A type already set by the caller wins; next comes the path's media type, and the file is read
  // for sniffing only when both give nothing.
  if (h.has("Content-Type")) {
    contentType = std::string(h.get("Content-Type"));
  } else {
    contentType = std::string(mediaTypeForPath(path));
    if (contentType.empty()) {
      char head[kSniffLength];
      const std::int64_t got = readAt(fd, head, sizeof head, 0);
      if (got < 0) {
        co_await web::writeError(w, "500 Internal Server Error", 500);
        co_return;
      }
      contentType = std::string(sniffContentType(std::string_view(head, got)));
    }
  }

  const std::int64_t now = currentUnixSeconds();
  // Evaluated before Range is looked at, so a 412 or 304 takes precedence over any partial answer.
  switch (evaluatePreconditions(r.headers, r.method, modified, now)) {
    case Precondition::kFailed:
      co_await web::writeError(w, "412 Precondition Failed", 412);
      co_return;
    case Precondition::kNotModified:
      // A 304 carries no body, so headers describing one are dropped, including those the caller
      // may have set.
      h.erase("Content-Type");
      h.erase("Content-Length");
      if (modified) h.set("Last-Modified", formatHttpDate(*modified));
      w.writeHeader(304);
      co_return;
    case Precondition::kProceed:
      break;
  }

  RangeRequest range;
  if (r.method == "GET") {
    if (auto rangeValue = combinedHeader(r.headers, "Range")) {
      auto ifRange = combinedHeader(r.headers, "If-Range");
      // If-Range guards against joining pieces of two versions of a file: when it no longer holds,
      // Range is left unparsed, as though it had not been sent.
      if (!ifRange || ifRangeHolds(*ifRange, modified, now)) range = parseRange(*rangeValue, size, maxRangesPerRequest());
    }
  }
  if (range.outcome == RangeOutcome::kInvalid || range.outcome == RangeOutcome::kUnsatisfiable) {
    // Tells the client the current size; writeError leaves this header in place.
    h.set("Content-Range", unsatisfiedContentRange(size));
    co_await web::writeError(w, "416 Range Not Satisfiable", 416);
    co_return;
  }

  if (modified) h.set("Last-Modified", formatHttpDate(*modified));
  h.set("Accept-Ranges", "bytes");
  // HEAD gets the same headers as GET, Content-Length included, but no bytes. Only the whole-file
  // branch has to check this, since ranges are parsed for GET alone.
  const bool withBody = r.method != "HEAD";

  if (range.outcome == RangeOutcome::kWholeFile) {
    h.set("Content-Type", contentType);
    h.set("Content-Length", std::to_string(size));
    w.writeHeader(200);
    if (withBody) co_await sendRange(w, fd, 0, size);
    co_return;
  }

  if (range.ranges.size() == 1) {
    const ByteRange& only = range.ranges.front();
    h.set("Content-Type", contentType);
    h.set("Content-Range", contentRangeValue(only, size));
    h.set("Content-Length", std::to_string(only.length));
    w.writeHeader(206);
    co_await sendRange(w, fd, only.start, only.length);
    co_return;
  }

  // Several ranges: one part per range, each with its own type and range headers.
  const std::string boundary = multipartBoundary();
  // The part heads are built in full before anything is sent, because Content-Length must be known
  // when the headers go out.
  std::vector<std::string> partHeads;
  partHeads.reserve(range.ranges.size());
  std::int64_t contentLength = 0;
  for (std::size_t i = 0; i < range.ranges.size(); ++i) {
    // The line break before a boundary ends the previous part's data, so the first part has none.
    std::string head = i == 0 ? "" : "\r\n";
    head += "--" + boundary + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Range: " + contentRangeValue(range.ranges[i], size) + "\r\n\r\n";
    contentLength += static_cast<std::int64_t>(head.size()) + range.ranges[i].length;
    partHeads.push_back(std::move(head));
  }
  // With a 32-digit boundary this closing line adds 40 bytes: 4 before the digits and 4 after.
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  contentLength += static_cast<std::int64_t>(closing.size());

  h.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  h.set("Content-Length", std::to_string(contentLength));
  w.writeHeader(206);
  for (std::size_t i = 0; i < range.ranges.size(); ++i) {
    // After a failure nothing more is written: later parts would land at the wrong place within
    // the announced length.
    if (errors::Error err = co_await w.write(partHeads[i])) co_return;
    if (!co_await sendRange(w, fd, range.ranges[i].start, range.ranges[i].length)) co_return;
  }
  co_await w.write(closing);
}

}  // namespace

// Closes the descriptor held so far before taking over the other's. Without the self-check,
// assigning an object to itself would close the very descriptor it is meant to keep.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int openForServing(const std::string& path) {
  // c_str() would end at the embedded zero byte, so "a.txt\0.png" would open "a.txt". Such a path
  // is reported as not found instead.
  if (path.find('\0') != std::string::npos) {
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK keeps open() from waiting on a named pipe; it has no effect on the
  // regular files that are actually read.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

namespace {
// Relaxed ordering is enough for this limit, as no other data is published through it. A change
// affects requests whose Range is parsed afterwards.
std::atomic<std::size_t> maxRanges{kDefaultMaxRanges};
}  // namespace

std::size_t maxRangesPerRequest() { return maxRanges.load(std::memory_order_relaxed); }

void setMaxRangesPerRequest(std::size_t limit) { maxRanges.store(limit, std::memory_order_relaxed); }

boost::asio::awaitable<void> serveFile(web::ResponseWriter& w, const web::Request& r,
                                       std::string path) {
  const bool answered = co_await answeredByPath(w, r);
  if (answered) co_return;
  FileDescriptor file(openForServing(path));
  // errno is saved at once, since later calls or a suspension could overwrite it before the
  // failure is answered.
  const int openError = file.valid() ? 0 : errno;
  co_await sendOpenedFile(w, r, file.release(), openError, path);
}

boost::asio::awaitable<void> serveOpenedFile(web::ResponseWriter& w, const web::Request& r,
                                             FileDescriptor file, std::string path) {
  const bool answered = co_await answeredByPath(w, r);
  if (answered) co_return;
  // No errno came with the caller's descriptor, so an invalid one is answered as a missing file,
  // with 404.
  co_await sendOpenedFile(w, r, file.release(), ENOENT, path);
}

}  // namespace server
