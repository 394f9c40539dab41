// A latch for tests of concurrent code that gives up after a deadline, so that a test whose
// tasks never meet fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testing_support {

// A deadline long enough for a loaded machine; reaching it means the test failed.
inline constexpr auto kDeadline = std::chrono::seconds(10);

// Counts arrivals; arriveAndWait() returns true once `count` have arrived, false when the
// deadline passes first.
class Latch {
 public:
  explicit Latch(int count) : remaining_(count) {}
  bool arriveAndWait(std::chrono::steady_clock::duration deadline = kDeadline) {
    std::unique_lock lock(mu_);
    if (--remaining_ <= 0) {
      cv_.notify_all();
      return true;
    }
    return cv_.wait_for(lock, deadline, [this] { return remaining_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int remaining_;
};

}  // namespace testing_support
