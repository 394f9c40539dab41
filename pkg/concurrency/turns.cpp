#include "pkg/concurrency/turns.h"

namespace concurrency {

void Turns::acquire() { acquire(std::stop_token()); }

bool Turns::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (stop.stop_requested()) return false;
  if (free_ > 0 && waiting_.empty()) {
    --free_;
    return true;
  }
  Waiter self;
  waiting_.push_back(&self);
  if (self.woken.wait(lock, stop, [&] { return self.granted; })) return true;
  // Stopped before a turn came: the turn never passes to a waiter that has left.
  waiting_.remove(&self);
  return false;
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
