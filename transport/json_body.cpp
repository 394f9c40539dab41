#include "transport/json_body.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace transport {

namespace {

// From this size on the bytes are mapped from the kernel: growing them then moves pages
// instead of copying bytes (a body of 40 MiB would otherwise be copied on the event loop
// once per doubling), and freeing them gives them back at once.
constexpr std::size_t kMappedBytes = std::size_t{256} << 10;

char* mapBytes(std::size_t n) {
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  char* grown;
  if (capacity >= kMappedBytes && capacity_ >= kMappedBytes) {
    void* p = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    grown = static_cast<char*>(p);
  } else {
    grown = capacity >= kMappedBytes ? mapBytes(capacity) : new char[capacity];  // not initialised: reads fill it
    if (size_ > 0) std::memcpy(grown, data_, size_);
    release();
  }
  data_ = grown;
  capacity_ = capacity;
}

void ByteBuffer::release() {
  if (data_ == nullptr) return;
  if (capacity_ >= kMappedBytes) {
    ::munmap(data_, capacity_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
}

void ByteBuffer::clear() {
  release();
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
