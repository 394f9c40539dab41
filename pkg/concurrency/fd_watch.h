// Waiting for a descriptor that is waited on again and again, such as a database socket.
//
// Inside a fiber, a wait gives way until the descriptor is ready. The descriptor stays
// registered with the event loop of the fiber that waited, so later waits from fibers of
// that loop cost no system call to set up; a wait from another loop's fiber moves the
// registration there. Outside a fiber, wait() blocks in poll().
//
// The registration keeps the descriptor open only in the sense of watching it: forget()
// (or the destructor) must come before the descriptor is closed. A loop that ends drops
// the registrations made with it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

namespace concurrency {

class FdWatch {
 public:
  FdWatch();
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  // Waits until `fd` is readable (or writable). Call it only after a read (or write) found
  // the descriptor not ready: a kept registration reports changes of state, not a state
  // that was there before. A wait may also end early, after a change the caller already
  // used: callers try again, and wait again when still not ready.
  void wait(int fd, bool writable);

  // As wait(), but gives up at `deadline`: returns false when the deadline came first.
  // Inside a fiber a timer on the fiber's loop ends the wait; outside, poll() does.
  bool waitUntil(int fd, bool writable, std::chrono::steady_clock::time_point deadline);

  // Drops the registration; the descriptor itself is left alone.
  void forget();

  // The loop the descriptor is registered with, or null.
  const boost::asio::execution_context* loop() const { return loop_.load(std::memory_order_acquire); }

  // The loop of the fiber running now, or null outside fibers.
  static const boost::asio::execution_context* currentLoop();

 private:
  struct Registration;
  friend class WatchRegistry;

  void registerWith(const boost::asio::any_io_executor& executor, int fd);
  void drop();  // under the registry's lock

  std::unique_ptr<Registration> registration_;
  std::atomic<const boost::asio::execution_context*> loop_{nullptr};
};

}  // namespace concurrency
