// A number of places shared by many takers that never wait for one: a taker gets what is
// left, up to what it asks for (perhaps nothing), and gives it back when done. It bounds
// work that may also be done with fewer places, only more slowly.
#pragma once

#include <atomic>
#include <cstddef>

namespace concurrency {

class Allowance {
 public:
  explicit Allowance(std::size_t places) noexcept : left_(places) {}
  Allowance(const Allowance&) = delete;
  Allowance& operator=(const Allowance&) = delete;

  // Takes up to `wanted` places; returns how many it took.
  std::size_t take(std::size_t wanted) noexcept {
    std::size_t left = left_.load(std::memory_order_relaxed);
    std::size_t taken = 0;
    do {
      taken = left < wanted ? left : wanted;
      if (taken == 0) return 0;
    } while (!left_.compare_exchange_weak(left, left - taken, std::memory_order_acquire, std::memory_order_relaxed));
    return taken;
  }

  void giveBack(std::size_t places) noexcept {
    if (places != 0) left_.fetch_add(places, std::memory_order_release);
  }

  std::size_t left() const noexcept { return left_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> left_;
};

// Places taken for a scope: given back when it ends, however it ends. A null allowance
// gives every place asked for.
class AllowanceShare {
 public:
  AllowanceShare(Allowance* allowance, std::size_t wanted) noexcept
      : allowance_(allowance), taken_(allowance == nullptr ? wanted : allowance->take(wanted)) {}
  AllowanceShare(const AllowanceShare&) = delete;
  AllowanceShare& operator=(const AllowanceShare&) = delete;
  ~AllowanceShare() {
    if (allowance_ != nullptr) allowance_->giveBack(taken_);
  }

  std::size_t taken() const noexcept { return taken_; }

 private:
  Allowance* allowance_;
  std::size_t taken_;
};

}  // namespace concurrency
