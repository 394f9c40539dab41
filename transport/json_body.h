// Reading the whole body of a JSON POST, in time linear in its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "pkg/errors/errors.h"
#include "pkg/web/request.h"

namespace transport {

// Bytes that grow at the end without being zero-filled first (std::string's resize fills
// what it adds, and a read into room made that way writes every byte twice). Large ones grow
// without being copied.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer() { release(); }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }
  // Room for at least `capacity` bytes in all; what is held stays.
  void reserve(std::size_t capacity);
  // The room after the bytes held; commit() adds the bytes written there.
  char* room() { return data_ + size_; }
  void commit(std::size_t n) { size_ += n; }
  void clear();

 private:
  void release();

  char* data_ = nullptr;  // new[] below kMappedBytes of capacity, mapped from there on
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct JsonBody {
  ByteBuffer bytes;
  errors::Error err;      // the read failed
  bool tooLarge = false;  // more than the limit arrived (the bytes are dropped)
  std::string_view text() const { return bytes.view(); }
};

// Reads the body of `request`, up to `limit` bytes. The buffer doubles as bytes arrive and
// is never more than twice the bytes read, so that a declared length (which may be a lie)
// reserves little ahead of the body.
//
// `onLarge`, when given, is awaited once before the body's bytes pass `largeAt` when the
// body declared no length (a body that declares one is gated by its caller before reading).
struct LargeBodyGate {
  std::size_t largeAt = 0;
  std::function<boost::asio::awaitable<void>()> onLarge;
};
boost::asio::awaitable<JsonBody> readJsonBody(web::Request& request, std::int64_t limit, LargeBodyGate gate = {});

}  // namespace transport
