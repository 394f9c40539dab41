#include "pkg/database/waiting_queue.h"

#include <optional>
#include <thread>

#include <boost/asio/steady_timer.hpp>

namespace database {

namespace asio = boost::asio;

void WaitingQueue::push(Waiter& waiter) {
  waiter.prev = tail_;
  waiter.next = nullptr;
  (tail_ ? tail_->next : head_) = &waiter;
  tail_ = &waiter;
  ++size_;
}

Waiter* WaitingQueue::pop() {
  Waiter* first = head_;
  if (first) remove(*first);
  return first;
}

void WaitingQueue::remove(Waiter& waiter) {
  (waiter.prev ? waiter.prev->next : head_) = waiter.next;
  (waiter.next ? waiter.next->prev : tail_) = waiter.prev;
  waiter.prev = waiter.next = nullptr;
  --size_;
}

void WaitingQueue::wake(Waiter& waiter) {
  if (waiter.fiber) {
    concurrency::wakeFiber(waiter.fiber);
  } else {
    waiter.woken.notify_one();
  }
}

namespace {

// Takes a still-queued waiter off the queue with the given end. False when something else
// ended its wait first.
bool endWait(WaitingQueue& queue, Waiter& waiter, Waiter::State end) {
  if (waiter.state != Waiter::State::kQueued) return false;
  queue.remove(waiter);
  waiter.state = end;
  return true;
}

// A fiber's wait: the grant, the stop or the pool's closing wakes it by a post to its loop;
// the deadline by a timer on that loop. The timer's handler may still be due after another
// end came first: the fiber cancels it and, if it was already on its way, waits for it, so
// that it never looks at a waiter that is gone.
void parkFiber(std::mutex& mutex, WaitingQueue& queue, Waiter& waiter, Clock::time_point deadline) {
  asio::steady_timer timer(concurrency::currentFiberExecutor());
  timer.expires_at(deadline);
  timer.async_wait([&](const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    waiter.timerRan = true;
    bool ended;
    {
      std::lock_guard guard(mutex);
      ended = endWait(queue, waiter, Waiter::State::kTimedOut);
    }
    if (ended || waiter.awaitingTimer) concurrency::resumeFiber(waiter.fiber);
  });
  concurrency::suspendFiber();
  if (!waiter.timerRan && timer.cancel() == 0) {
    waiter.awaitingTimer = true;
    concurrency::suspendFiber();
  }
}

}  // namespace

void awaitTurn(std::unique_lock<std::mutex>& lock, WaitingQueue& queue, Waiter& waiter,
               Clock::time_point deadline, const std::stop_token& stop) {
  std::mutex& mutex = *lock.mutex();
  waiter.fiber = concurrency::currentFiber();
  lock.unlock();
  {
    // Made and destroyed without the lock: a stop on another thread runs the callback, which
    // takes the lock, and the destructor waits for a callback that is running.
    auto onStop = [&] {
      std::lock_guard guard(mutex);
      if (endWait(queue, waiter, Waiter::State::kStopped)) WaitingQueue::wake(waiter);
    };
    std::optional<std::stop_callback<decltype(onStop)>> stopping;
    if (stop.stop_possible()) stopping.emplace(stop, onStop);
    if (waiter.fiber) {
      parkFiber(mutex, queue, waiter, deadline);
    } else {
      std::unique_lock relock(mutex);
      while (waiter.state == Waiter::State::kQueued) {
        if (waiter.woken.wait_until(relock, deadline) == std::cv_status::timeout) {
          endWait(queue, waiter, Waiter::State::kTimedOut);
        }
      }
    }
  }
  lock.lock();
}

void pauseUntil(Clock::time_point until) {
  if (!concurrency::inFiber()) {
    std::this_thread::sleep_until(until);
    return;
  }
  asio::steady_timer timer(concurrency::currentFiberExecutor());
  timer.expires_at(until);
  concurrency::Fiber* fiber = concurrency::currentFiber();
  timer.async_wait([fiber](const boost::system::error_code&) { concurrency::resumeFiber(fiber); });
  concurrency::suspendFiber();
}

}  // namespace database
