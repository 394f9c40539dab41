// A bump allocator for the nodes and decoded texts of one parsed document.
//
// Memory is taken from the system in chunks that grow geometrically and is given back
// all at once when the arena is destroyed. Only trivially destructible objects may live
// in an arena: no destructor is ever run for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace graph::runtime {

class Arena {
 public:
  // `firstChunk` is the size of the first block taken from the system; later blocks double.
  explicit Arena(std::size_t firstChunk = 4096) : nextChunkSize_(firstChunk < 256 ? 256 : firstChunk) {}
  ~Arena() {
    while (head_ != nullptr) {
      Chunk* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Uninitialised memory of `size` bytes aligned to `align` (a power of two, at most
  // alignof(std::max_align_t)).
  void* allocate(std::size_t size, std::size_t align = alignof(std::max_align_t)) {
    std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(cur_) + (align - 1)) & ~(std::uintptr_t(align) - 1);
    if (cur_ == nullptr || p + size > reinterpret_cast<std::uintptr_t>(end_)) {
      grow(size + align);
      p = (reinterpret_cast<std::uintptr_t>(cur_) + (align - 1)) & ~(std::uintptr_t(align) - 1);
    }
    cur_ = reinterpret_cast<char*>(p + size);
    last_ = reinterpret_cast<char*>(p);
    used_ += size;
    return reinterpret_cast<void*>(p);
  }

  // Constructs a T in the arena.
  template <class T, class... Args>
  T* make(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    return new (allocate(sizeof(T), alignof(T))) T{std::forward<Args>(args)...};
  }

  // Uninitialised room for `n` objects of type T.
  template <class T>
  T* allocateArray(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    if (n == 0) return nullptr;
    return static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
  }

  // A copy of `text` owned by the arena.
  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    char* p = allocateArray<char>(text.size());
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }

  // Gives back the tail of the most recent allocation: `p` must be the pointer it returned
  // and `used` at most its size. Used for texts whose final length is known only after
  // they were written into a buffer of the greatest possible length.
  void shrinkLast(const void* p, std::size_t used) {
    if (p == last_ && last_ != nullptr) {
      used_ -= static_cast<std::size_t>(cur_ - last_) - used;
      cur_ = last_ + used;
    }
  }

  // Bytes handed out so far (alignment padding not counted).
  std::size_t bytesUsed() const { return used_; }
  // Bytes taken from the system: what the arena holds until it is destroyed.
  std::size_t bytesReserved() const { return reserved_; }

 private:
  struct Chunk {
    Chunk* next;
  };

  void grow(std::size_t atLeast) {
    std::size_t size = nextChunkSize_;
    while (size < atLeast + sizeof(Chunk)) size *= 2;
    nextChunkSize_ = size * 2;
    void* raw = std::malloc(size);
    if (raw == nullptr) throw std::bad_alloc();
    reserved_ += size;
    Chunk* chunk = static_cast<Chunk*>(raw);
    chunk->next = head_;
    head_ = chunk;
    cur_ = static_cast<char*>(raw) + sizeof(Chunk);
    end_ = static_cast<char*>(raw) + size;
    last_ = nullptr;
  }

  char* cur_ = nullptr;
  char* end_ = nullptr;
  char* last_ = nullptr;
  Chunk* head_ = nullptr;
  std::size_t nextChunkSize_;
  std::size_t used_ = 0;
  std::size_t reserved_ = 0;
};

}  // namespace graph::runtime
