#include "pkg/concurrency/fd_watch.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>

#include "pkg/concurrency/fiber.h"

namespace concurrency {

namespace asio = boost::asio;

namespace {

// Guards which watches are registered where: watches are registered and dropped by the
// threads that use their descriptors, and dropped all at once by a loop that ends.
std::mutex& registryMutex() {
  static std::mutex* mutex = new std::mutex;  // outlives every loop
  return *mutex;
}

asio::execution_context& contextOf(const asio::any_io_executor& executor) {
  return asio::query(executor, asio::execution::context);
}

}  // namespace

// A fiber's wait with a deadline, on its own stack, listed with its loop's registry.
struct TimedWait {
  Fiber* fiber;
  std::chrono::steady_clock::time_point deadline;
  asio::posix::stream_descriptor* descriptor;
  bool timedOut = false;
  TimedWait* prev = nullptr;
  TimedWait* next = nullptr;
};

// One per loop: the watches registered with it, and the waits with a deadline. The loop
// shuts its services down in the reverse order of their creation, and this one is created
// after the loop's reactor, so the registrations are dropped while the reactor is still there.
//
// Deadlines are checked by one ticker per loop, which runs while any timed wait is in
// progress, rather than by a timer per wait: a wait then costs no timer to set and cancel, and
// a deadline is met within one tick.
class WatchRegistry : public asio::execution_context::service {
 public:
  using key_type = WatchRegistry;
  static inline asio::execution_context::id id;
  static constexpr std::chrono::milliseconds kTick{50};

  explicit WatchRegistry(asio::execution_context& context) : service(context) {}

  // Both under registryMutex().
  void add(FdWatch* watch) { watches_.insert(watch); }
  void remove(FdWatch* watch) { watches_.erase(watch); }

  // Both only on the loop's thread.
  void startTimed(TimedWait& wait, const asio::any_io_executor& executor) {
    wait.next = timed_;
    if (timed_) timed_->prev = &wait;
    timed_ = &wait;
    if (!ticker_) ticker_.emplace(executor);
    if (!ticking_) arm();
  }
  void endTimed(TimedWait& wait) {
    (wait.prev ? wait.prev->next : timed_) = wait.next;
    if (wait.next) wait.next->prev = wait.prev;
  }

  void shutdown() override {
    ticker_.reset();
    std::lock_guard lock(registryMutex());
    for (FdWatch* watch : watches_) watch->drop();
    watches_.clear();
  }

 private:
  void arm() {
    ticking_ = true;
    ticker_->expires_after(kTick);
    ticker_->async_wait([this](const boost::system::error_code& ec) {
      if (ec == asio::error::operation_aborted) return;
      ticking_ = false;
      tick();
    });
  }

  // Ends the waits whose deadline has come: their descriptor's wait completes as cancelled.
  void tick() {
    const auto now = std::chrono::steady_clock::now();
    for (TimedWait* wait = timed_; wait; wait = wait->next) {
      if (!wait->timedOut && wait->deadline <= now) {
        wait->timedOut = true;
        wait->descriptor->cancel();
      }
    }
    if (timed_) arm();
  }

  std::unordered_set<FdWatch*> watches_;
  TimedWait* timed_ = nullptr;
  std::optional<asio::steady_timer> ticker_;
  bool ticking_ = false;
};

struct FdWatch::Registration {
  Registration(const asio::any_io_executor& executor, int fd) : descriptor(executor, fd), fd(fd) {}
  asio::posix::stream_descriptor descriptor;  // borrows fd: released, never closed
  int fd;
  WatchRegistry* registry = nullptr;
};

FdWatch::FdWatch() = default;

FdWatch::~FdWatch() { forget(); }

const asio::execution_context* FdWatch::currentLoop() {
  return inFiber() ? &contextOf(currentFiberExecutor()) : nullptr;
}

void FdWatch::wait(int fd, bool writable) {
  Fiber* fiber = currentFiber();
  if (fiber == nullptr) {
    pollfd p{fd, static_cast<short>(writable ? POLLOUT : POLLIN), 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  const asio::any_io_executor& executor = currentFiberExecutor();
  // Registered with this loop: nothing but this thread can change the registration now.
  if (loop() != &contextOf(executor) || registration_->fd != fd) registerWith(executor, fd);
  registration_->descriptor.async_wait(
      writable ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read,
      [fiber](const boost::system::error_code&) { resumeFiber(fiber); });
  suspendFiber();
}

bool FdWatch::waitUntil(int fd, bool writable, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  Fiber* fiber = currentFiber();
  if (fiber == nullptr) {
    pollfd p{fd, static_cast<short>(writable ? POLLOUT : POLLIN), 0};
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (ready > 0) return true;
      // On an error other than EINTR the caller's next read or write reports it.
      if (ready < 0 && errno != EINTR) return true;
    }
  }
  if (Clock::now() >= deadline) return false;
  const asio::any_io_executor& executor = currentFiberExecutor();
  if (loop() != &contextOf(executor) || registration_->fd != fd) registerWith(executor, fd);
  Registration& reg = *registration_;
  TimedWait wait{fiber, deadline, &reg.descriptor};
  reg.registry->startTimed(wait, executor);
  reg.descriptor.async_wait(
      writable ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read,
      [fiber](const boost::system::error_code&) { resumeFiber(fiber); });
  suspendFiber();
  reg.registry->endTimed(wait);
  return !wait.timedOut;
}

void FdWatch::registerWith(const asio::any_io_executor& executor, int fd) {
  forget();
  // The descriptor first: it makes sure the loop has its reactor before the registry.
  auto registration = std::make_unique<Registration>(executor, fd);
  asio::execution_context& context = contextOf(executor);
  registration->registry = &asio::use_service<WatchRegistry>(context);
  std::lock_guard lock(registryMutex());
  registration->registry->add(this);
  registration_ = std::move(registration);
  loop_.store(&context, std::memory_order_release);
}

void FdWatch::forget() {
  std::lock_guard lock(registryMutex());
  if (!registration_) return;
  registration_->registry->remove(this);
  drop();
}

void FdWatch::drop() {
  registration_->descriptor.release();
  registration_.reset();
  loop_.store(nullptr, std::memory_order_release);
}

}  // namespace concurrency
