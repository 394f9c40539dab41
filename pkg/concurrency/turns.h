// A fixed number of turns handed out in the order they were asked for.
//
// Callers beyond the limit block until a turn comes free; the longest waiter gets it
// first, so that no caller waits for ever behind luckier ones (a plain semaphore wakes
// whoever the scheduler picks, which under a steady load leaves some callers waiting for
// many rounds).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

namespace concurrency {

class Turns {
 public:
  explicit Turns(std::size_t count) : free_(count) {}
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  void acquire();
  void release();

  // Callers blocked in acquire() now.
  std::size_t waiting();

  // Holds one turn for as long as it lives.
  class Held {
   public:
    explicit Held(Turns& turns) : turns_(turns) { turns_.acquire(); }
    ~Held() { turns_.release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    Turns& turns_;
  };

 private:
  struct Waiter {
    std::condition_variable woken;
    bool granted = false;
  };

  std::mutex mutex_;
  std::size_t free_;
  std::list<Waiter*> waiting_;
};

}  // namespace concurrency
