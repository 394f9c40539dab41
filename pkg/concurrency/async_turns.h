// A fixed number of turns for coroutines, handed out in the order they were asked for.
//
// Where Turns (turns.h) blocks a thread, acquire() here suspends the awaiting coroutine
// and resumes it on its own executor once a turn passes to it, so that I/O threads never
// block on it. Any thread may acquire and release.
//
//   co_await turns.acquire();
//   concurrency::AsyncTurns::Held held(turns);   // releases at the end of the scope
#pragma once

#include <cstddef>
#include <deque>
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
  explicit AsyncTurns(std::size_t count) : free_(count) {}
  AsyncTurns(const AsyncTurns&) = delete;
  AsyncTurns& operator=(const AsyncTurns&) = delete;

  // Returns holding a turn.
  boost::asio::awaitable<void> acquire() {
    {
      std::lock_guard lock(mutex_);
      if (free_ > 0 && waiting_.empty()) {
        --free_;
        co_return;
      }
    }
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this](auto handler) {
          auto resume = [handler = std::move(handler)]() mutable {
            auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::post(executor, std::move(handler));
          };
          std::unique_lock lock(mutex_);
          if (free_ > 0) {
            --free_;
            lock.unlock();
            resume();
            return;
          }
          waiting_.emplace_back(std::move(resume));
        },
        boost::asio::use_awaitable);
  }

  // Gives a turn back: to the longest waiter when there is one.
  void release() {
    std::unique_lock lock(mutex_);
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    Task next = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    next();
  }

  // Coroutines waiting now.
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }

  // Releases a turn acquired before it was made.
  class Held {
   public:
    explicit Held(AsyncTurns& turns) : turns_(turns) {}
    ~Held() { turns_.release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    AsyncTurns& turns_;
  };

 private:
  std::mutex mutex_;
  std::size_t free_;
  std::deque<Task> waiting_;
};

}  // namespace concurrency
