// The bound on one operation's answer: the bytes of response text its writers have
// produced, counted across every writer of the operation (concurrent fields and list
// elements write into writers of their own). Text taken back by a rollback stays counted,
// so that work which writes and discards again and again is bounded as well.
//
// Once the bound is passed the budget stays exceeded: lists stop writing elements and
// delayed fields are not started (field_set.h), so no further resolvers run, and the
// operation's answer becomes the single error answerTooLargeMessage() gives.
//
// Safe for concurrent use; writers report in chunks (json_writer.h), so the count runs at
// most a few kilobytes behind each writer.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace graph::runtime {

// 16 MiB: some 650 times the full introspection answer, far beyond any honest answer of
// a service whose records are a few hundred bytes each.
inline constexpr std::size_t kDefaultMaxAnswerBytes = std::size_t{16} << 20;

class AnswerBudget {
 public:
  explicit AnswerBudget(std::size_t limit = kDefaultMaxAnswerBytes) noexcept : limit_(limit) {}
  AnswerBudget(const AnswerBudget&) = delete;
  AnswerBudget& operator=(const AnswerBudget&) = delete;

  // 0: no bound.
  void setLimit(std::size_t limit) noexcept { limit_ = limit; }
  std::size_t limit() const noexcept { return limit_; }

  // Counts `bytes` more written.
  void add(std::size_t bytes) noexcept {
    const std::size_t total = used_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (limit_ != 0 && total > limit_) exceeded_.store(true, std::memory_order_relaxed);
  }

  std::size_t used() const noexcept { return used_.load(std::memory_order_relaxed); }
  bool exceeded() const noexcept { return exceeded_.load(std::memory_order_relaxed); }

 private:
  std::size_t limit_;
  std::atomic<std::size_t> used_{0};
  std::atomic<bool> exceeded_{false};
};

// The message of the error an operation whose answer passed its bound answers with.
std::string answerTooLargeMessage(std::size_t limit);

}  // namespace graph::runtime
