#include "transport/json_body.h"

#include <algorithm>
#include <cstring>

namespace transport {

void ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  std::unique_ptr<char[]> grown(new char[capacity]);  // not initialised: reads fill it
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

void ByteBuffer::clear() {
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

boost::asio::awaitable<JsonBody> readJsonBody(web::Request& request, std::int64_t limit, LargeBodyGate gate) {
  constexpr std::size_t kUnknownLengthStart = 4096;
  constexpr std::size_t kMostAhead = 1 << 20;
  JsonBody out;
  if (request.body == nullptr) co_return out;
  const std::size_t max = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
  // Room for one byte past the limit tells an over-long body from one that fits exactly;
  // a declared length gets that one byte more too, so that its end is seen in one read.
  const std::size_t expected = request.contentLength > 0
                                   ? std::min(static_cast<std::size_t>(request.contentLength), max) + 1
                                   : kUnknownLengthStart;
  ByteBuffer& buffer = out.bytes;
  buffer.reserve(std::min({expected, kMostAhead, max + 1}));
  bool gated = request.contentLength >= 0 || !gate.onLarge;
  for (;;) {
    if (!gated && buffer.size() >= gate.largeAt) {
      gated = true;
      co_await gate.onLarge();
    }
    if (buffer.size() == buffer.capacity()) buffer.reserve(std::min(max + 1, 2 * buffer.size()));
    const std::size_t room = buffer.capacity() - buffer.size();
    auto [n, err] = co_await request.body->readSome(buffer.room(), room);
    buffer.commit(n);
    if (err) {
      out.err = err;
      co_return out;
    }
    if (n == 0) co_return out;
    if (buffer.size() > max) {
      out.tooLarge = true;
      buffer.clear();
      co_return out;
    }
  }
}

}  // namespace transport
