// Callers waiting for a free connection, served in arrival order.
//
// The queue lives under the pool's own mutex: joining it, leaving it and handing a waiter a
// connection are steps of the pool's critical sections, so a statement that finds a free
// connection pays no more than it did without a queue. A waiting fiber gives its thread away
// until a connection comes (concurrency/fiber.h); a waiting thread blocks. Either stops
// waiting at its deadline or when its stop token is triggered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>

#include "pkg/concurrency/fiber.h"
#include "pkg/concurrency/fd_watch.h"

namespace database {

using Clock = std::chrono::steady_clock;

class Connection;

// One waiting caller, on its own stack. Guarded by the pool's mutex unless noted.
struct Waiter {
  enum class State { kQueued, kGranted, kTimedOut, kStopped, kClosed };
  State state = State::kQueued;
  // With kGranted: the connection handed over, or null for the right to open a new one.
  std::unique_ptr<Connection> conn;

  concurrency::Fiber* fiber = nullptr;  // the waiting fiber; null for a thread
  std::condition_variable woken;        // a thread's wake-up

  Waiter* prev = nullptr;
  Waiter* next = nullptr;

  // Only on the waiting fiber's own thread.
  bool timerRan = false;
  bool awaitingTimer = false;
};

// First in, first out; every call under the pool's mutex.
class WaitingQueue {
 public:
  bool empty() const { return head_ == nullptr; }
  std::size_t size() const { return size_; }
  void push(Waiter& waiter);
  Waiter* pop();
  void remove(Waiter& waiter);

  // Ends the wait of a waiter just taken off the queue, whose state was set: wakes its fiber or
  // thread. Call it with the mutex held: a thread's waiter may otherwise be gone already.
  static void wake(Waiter& waiter);

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  std::size_t size_ = 0;
};

// Waits in the queue until the waiter leaves it: granted, at `deadline`, on `stop`, or when
// the pool closes. `lock` holds `mutex` on entry, with the waiter queued, and on return.
void awaitTurn(std::unique_lock<std::mutex>& lock, WaitingQueue& queue, Waiter& waiter,
               Clock::time_point deadline, const std::stop_token& stop);

// Lets time pass until `until`: a fiber gives its thread away meanwhile.
void pauseUntil(Clock::time_point until);

}  // namespace database
