#include "pkg/concurrency/turns.h"

namespace concurrency {

void Turns::acquire() {
  std::unique_lock lock(mutex_);
  if (free_ > 0 && waiting_.empty()) {
    --free_;
    return;
  }
  Waiter self;
  waiting_.push_back(&self);
  self.woken.wait(lock, [&] { return self.granted; });
}

void Turns::release() {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) {
    ++free_;
    return;
  }
  // The turn passes straight to the longest waiter; it never becomes free in between.
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  next->granted = true;
  next->woken.notify_one();
}

std::size_t Turns::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace concurrency
