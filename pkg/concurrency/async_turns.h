// A fixed number of turns for coroutines, handed out in the order they were asked for; a
// coroutine may take several at once (turns then stand for a weight, such as bytes).
//
// Where Turns (turns.h) blocks a thread, acquire() here suspends the awaiting coroutine
// and resumes it on its own executor once a turn passes to it, so that I/O threads never
// block on it. Any thread may acquire and release.
//
//   co_await turns.acquire();
//   concurrency::AsyncTurns::Held held(turns);   // releases at the end of the scope
#pragma once

#include <algorithm>
#include <cstddef>
#include <list>
#include <stop_token>
#include <vector>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pkg/concurrency/task_group.h"

namespace concurrency {

class AsyncTurns {
 public:
  explicit AsyncTurns(std::size_t count) : capacity_(count), free_(count) {}
  AsyncTurns(const AsyncTurns&) = delete;
  AsyncTurns& operator=(const AsyncTurns&) = delete;

  // Returns true holding `n` turns (a weight such as bytes; more than all there are counts
  // as all, so that it runs alone). Waiters are served in arrival order: a light one never
  // passes a heavy one waiting before it. Once `stop` is requested, a waiter leaves the queue
  // at once and returns false holding nothing; the waiters behind it move up.
  boost::asio::awaitable<bool> acquire(std::size_t n = 1, std::stop_token stop = {}) {
    n = std::min(n, capacity_);
    {
      std::lock_guard lock(mutex_);
      if (stop.stop_requested()) co_return false;
      if (free_ >= n && waiting_.empty()) {
        free_ -= n;
        co_return true;
      }
    }
    WaitEnd end = WaitEnd::kQueued;
    bool inQueue = false;
    std::list<Waiter>::iterator queued;
    // Runs on the thread that requests the stop, before the wait or during it; the waiter's
    // resumption is posted to its own executor, and the callback's destructor waits for a
    // callback still running elsewhere. Everything it looks at is guarded by the mutex.
    auto onStop = [this, &end, &inQueue, &queued] {
      std::vector<Task> resumed;
      {
        std::lock_guard lock(mutex_);
        if (!inQueue || end != WaitEnd::kQueued) return;
        end = WaitEnd::kStopped;
        resumed.push_back(std::move(queued->resume));
        waiting_.erase(queued);
        grantLocked(resumed);
      }
      for (Task& resume : resumed) resume();
    };
    const std::stop_callback<decltype(onStop)> stopping(stop, onStop);
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [&](auto handler) {
          auto resume = [handler = std::move(handler)]() mutable {
            auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::post(executor, std::move(handler));
          };
          std::unique_lock lock(mutex_);
          if (stop.stop_requested()) {
            // Requested before the waiter was queued: the callback found nothing to take off.
            end = WaitEnd::kStopped;
          } else if (free_ >= n && waiting_.empty()) {
            free_ -= n;
            end = WaitEnd::kGranted;
          } else {
            queued = waiting_.insert(waiting_.end(), Waiter{n, std::move(resume), &end});
            inQueue = true;
            return;
          }
          lock.unlock();
          resume();
        },
        boost::asio::use_awaitable);
    co_return end == WaitEnd::kGranted;
  }

  // Gives `n` turns back (as many as acquire() took): to the longest waiters while they fit.
  void release(std::size_t n = 1) {
    n = std::min(n, capacity_);
    std::vector<Task> granted;
    {
      std::lock_guard lock(mutex_);
      free_ += n;
      grantLocked(granted);
    }
    for (Task& resume : granted) resume();
  }

  // Coroutines waiting now.
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }

  // Releases turns acquired before it was made.
  class Held {
   public:
    explicit Held(AsyncTurns& turns, std::size_t n = 1) : turns_(turns), n_(n) {}
    ~Held() { turns_.release(n_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    AsyncTurns& turns_;
    std::size_t n_;
  };

 private:
  enum class WaitEnd { kQueued, kGranted, kStopped };
  struct Waiter {
    std::size_t n;
    Task resume;
    WaitEnd* end;  // on the waiting coroutine's frame
  };

  // Hands turns to the longest waiters while they fit; their resumptions go to `granted`.
  void grantLocked(std::vector<Task>& granted) {
    while (!waiting_.empty() && waiting_.front().n <= free_) {
      free_ -= waiting_.front().n;
      *waiting_.front().end = WaitEnd::kGranted;
      granted.push_back(std::move(waiting_.front().resume));
      waiting_.pop_front();
    }
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::size_t free_;
  std::list<Waiter> waiting_;
};

}  // namespace concurrency
