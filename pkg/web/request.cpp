#include "pkg/web/request.h"

#include <algorithm>
#include <cstring>

#include "pkg/web/header_grammar.h"

namespace web {
boost::asio::awaitable<errors::Result<std::size_t>> StringBodyReader::readSome(char* buffer,
                                                                               std::size_t size) {
  std::size_t n = std::min(size, body_.size() - offset_);
  std::memcpy(buffer, body_.data() + offset_, n);
  offset_ += n;
  co_return errors::Result<std::size_t>{n, {}};
}

namespace {
// What one read of a body takes at most: a few pieces of what the socket holds at once.
constexpr std::size_t kBodyChunk = 16 * 1024;
}  // namespace

boost::asio::awaitable<errors::Result<std::string>> Request::readBody(std::size_t limit) {
  std::string out;
  if (body == nullptr) co_return errors::Result<std::string>{std::move(out), {}};
  char chunk[kBodyChunk];
  for (;;) {
    auto [n, err] = co_await body->readSome(chunk, sizeof chunk);
    if (err) co_return errors::Result<std::string>{std::move(out), err};
    if (n == 0) break;
    if (out.size() + n > limit) {
      // Like a limited reader: everything up to the limit is delivered, then the error.
      out.append(chunk, limit - out.size());
      co_return errors::Result<std::string>{std::move(out),
                                            errors::New("http: request body too large")};
    }
    out.append(chunk, n);
  }
  co_return errors::Result<std::string>{std::move(out), {}};
}

bool parseTarget(std::string_view target, Request& request) {
  std::string_view pathPart = target;
  request.hasQuery = false;
  request.rawQuery.clear();
  if (auto q = target.find('?'); q != std::string_view::npos) {
    pathPart = target.substr(0, q);
    request.rawQuery = std::string(target.substr(q + 1));
    request.hasQuery = true;
  }
  // An absolute-form target ("http://host/path") carries its path after the authority.
  if (pathPart.starts_with("http://") || pathPart.starts_with("https://")) {
    auto scheme = pathPart.find("://");
    auto slash = pathPart.find('/', scheme + 3);
    pathPart = slash == std::string_view::npos ? std::string_view("/") : pathPart.substr(slash);
  }
  request.rawPath = std::string(pathPart);
  std::optional<std::string> decoded = percentDecode(pathPart, PlusIs::kPlus);
  if (!decoded) return false;
  request.path = std::move(*decoded);
  return true;
}

}  // namespace web
