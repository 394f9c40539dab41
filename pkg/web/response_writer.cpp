/*
 * Copies a file range into the body through a 64 KiB buffer, awaiting each write before the next
 * read, and builds plain-text error answers. Both rely only on the writer's own virtual methods.
 */
#include "pkg/web/response_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace web {

boost::asio::awaitable<errors::Error> ResponseWriter::writeFile(int fd, std::int64_t offset,
                                                                std::int64_t length) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::vector<char> buffer(kPiece);
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(length, kPiece));
    ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    // Interrupted before any byte arrived: offset and length are unchanged, so the same piece is
    // read again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) co_return errors::New(std::strerror(errno));
    if (n == 0) co_return errors::New("unexpected end of file");
    if (auto err = co_await write(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      co_return err;
    }
    offset += n;
    length -= n;
  }
  co_return errors::Error();
}

boost::asio::awaitable<void> writeError(ResponseWriter& w, std::string_view text, int status) {
  Headers& h = w.header();
  // A length set earlier for another body would not match this one. The header changes must
  // precede writeHeader, which freezes them.
  h.erase("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(text);
  body.push_back('\n');
  co_await w.write(body);
}

}  // namespace web
