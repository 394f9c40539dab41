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
#include <stop_token>

namespace concurrency {

class Turns {
 public:
  explicit Turns(std::size_t count) : free_(count) {}
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  void acquire();
  // As acquire(), but gives up, holding nothing, once `stop` is requested: false then.
  bool acquire(std::stop_token stop);
  void release();

  // Callers blocked in acquire() now.
  std::size_t waiting();

  // Releases, when it ends, a turn acquired before it was made.
  class Adopted {
   public:
    explicit Adopted(Turns& turns) : turns_(turns) {}
    ~Adopted() { turns_.release(); }
    Adopted(const Adopted&) = delete;
    Adopted& operator=(const Adopted&) = delete;

   private:
    Turns& turns_;
  };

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
    std::condition_variable_any woken;
    bool granted = false;
  };

  std::mutex mutex_;
  std::size_t free_;
  std::list<Waiter*> waiting_;
};

}  // namespace concurrency
