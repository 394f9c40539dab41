/*
 * Runs a body on a stack of its own and switches between that stack and the one that resumed it.
 * The start functions make a heap-allocated Fiber that nobody else owns: resume() switches in, the
 * body runs until giveWay() or its end, and control returns to resume(), which deletes an ended
 * fiber. Starts and wakes go through the fiber's executor; the fields have no lock and count on
 * every switch staying on that executor's thread.
 */
#include "pkg/concurrency/fiber.h"

#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

#include "pkg/concurrency/sanitizer_fibers.h"

namespace concurrency {
namespace {

namespace ctx = boost::context;

// Stacks are kept per thread for reuse: making one maps memory and sets a guard page, and
// a fiber per request would otherwise do that for every request.
//
// `handedOut`, when set, receives the stack given to the fiber: the sanitizers are told
// its bounds at each switch.
class StackCache {
 public:
  explicit StackCache(ctx::stack_context* handedOut = nullptr) : handedOut_(handedOut) {}

  ctx::stack_context allocate() {
    ctx::stack_context stack = take();
    if (handedOut_ != nullptr) *handedOut_ = stack;
    return stack;
  }

  void deallocate(ctx::stack_context& stack) noexcept {
    forgetStackFrames(stack.sp, stack.size);
    std::vector<ctx::stack_context>& free = kept();
    // At 1 MiB a stack, 64 kept stacks hold 64 MiB of address space per thread, guard pages aside;
    // a 65th is unmapped at once.
    if (free.size() < kKeptPerThread) {
      // Growing the vector can throw, which would end the process in a noexcept function; the
      // stack is unmapped instead.
      try {
        free.push_back(stack);
        return;
      } catch (...) {
      }
    }
    ctx::protected_fixedsize_stack(kFiberStackBytes).deallocate(stack);
  }

 private:
  static constexpr std::size_t kKeptPerThread = 64;

  static ctx::stack_context take() {
    std::vector<ctx::stack_context>& free = kept();
    if (!free.empty()) {
      ctx::stack_context stack = free.back();
      free.pop_back();
      return stack;
    }
    return ctx::protected_fixedsize_stack(kFiberStackBytes).allocate();
  }

  struct Kept {
    std::vector<ctx::stack_context> stacks;
    ~Kept() {
      for (ctx::stack_context& s : stacks) ctx::protected_fixedsize_stack(kFiberStackBytes).deallocate(s);
    }
  };
  static std::vector<ctx::stack_context>& kept() {
    thread_local Kept cache;
    return cache.stacks;
  }

  ctx::stack_context* handedOut_;
};

thread_local Fiber* tlCurrent = nullptr;

}  // namespace

class Fiber {
 public:
  Fiber(boost::asio::any_io_executor executor, Task body, InlineFunction<void(std::exception_ptr)> done)
      : executor_(std::move(executor)), body_(std::move(body)), done_(std::move(done)) {
    switches_.beginCreation();
    // The lambda starts in the first resume(), not here. `outside` is the context that resumed the
    // fiber, kept because giveWay() and the end of the body switch back through it.
    self_ = ctx::fiber(std::allocator_arg, StackCache(&stack_), [this](ctx::fiber&& outside) {
      switches_.arrived();
      outside_ = std::move(outside);
      try {
        body_();
      } catch (...) {
        failure_ = std::current_exception();
      }
      body_.reset();
      finished_ = true;
      switches_.leavingForGood();
      return std::move(outside_);
    });
    switches_.endCreation(stack_.sp, stack_.size);
  }

  ~Fiber() { switches_.destroyed(); }

  const boost::asio::any_io_executor& executor() const { return executor_; }

  // Runs the fiber until it gives way or ends; only from outside any fiber. An ended fiber
  // is deleted and its completion called.
  void resume() {
    Fiber* outer = tlCurrent;
    tlCurrent = this;
    switches_.enteringFiber();
    // Returns the fiber's new context when it gave way, an empty one when it ended. A context can
    // be resumed only once, so each switch must store the one it gets back.
    self_ = std::move(self_).resume();
    switches_.backOutside();
    tlCurrent = outer;
    if (finished_) {
      // Both live in the fiber, so they move to locals before the delete. `done` comes last, with
      // tlCurrent restored, so it may itself start a fiber.
      InlineFunction<void(std::exception_ptr)> done = std::move(done_);
      std::exception_ptr failure = std::move(failure_);
      delete this;
      done(failure);
    }
  }

  // From inside this fiber: back to whoever resumed it, until resumed again.
  void giveWay() {
    switches_.leaving();
    outside_ = std::move(outside_).resume();
    switches_.arrived();
  }

 private:
  boost::asio::any_io_executor executor_;
  Task body_;
  InlineFunction<void(std::exception_ptr)> done_;
  ctx::stack_context stack_;
  SanitizerFiberSwitches switches_;
  ctx::fiber self_;
  ctx::fiber outside_;
  std::exception_ptr failure_;
  bool finished_ = false;
};

Fiber* currentFiber() noexcept { return tlCurrent; }

const boost::asio::any_io_executor& currentFiberExecutor() { return tlCurrent->executor(); }

void startFiber(const boost::asio::any_io_executor& executor, Task body,
                InlineFunction<void(std::exception_ptr)> done) {
  auto* fiber = new Fiber(executor, std::move(body), std::move(done));
  boost::asio::post(executor, [fiber] { fiber->resume(); });
}

void startFiberNow(const boost::asio::any_io_executor& executor, Task body,
                   InlineFunction<void(std::exception_ptr)> done) {
  (new Fiber(executor, std::move(body), std::move(done)))->resume();
}

namespace {
std::atomic<std::size_t> gMaxTaskFibers{kDefaultMaxTaskFibers};
std::atomic<std::size_t> gTaskFibers{0};
}  // namespace

void setMaxTaskFibers(std::size_t count) { gMaxTaskFibers.store(count, std::memory_order_relaxed); }
std::size_t maxTaskFibers() { return gMaxTaskFibers.load(std::memory_order_relaxed); }
std::size_t taskFibersAlive() { return gTaskFibers.load(std::memory_order_relaxed); }

bool tryStartTaskFiber(const boost::asio::any_io_executor& executor, Task body,
                       InlineFunction<void(std::exception_ptr)> done) {
  std::size_t alive = gTaskFibers.load(std::memory_order_relaxed);
  // Takes a place in the count before making the fiber. With a bound of 4096 and 4095 alive, one
  // thread's exchange gives 4096; a competing one fails, reloads `alive` as 4096 and returns
  // false.
  do {
    if (alive >= gMaxTaskFibers.load(std::memory_order_relaxed)) return false;
  } while (!gTaskFibers.compare_exchange_weak(alive, alive + 1, std::memory_order_relaxed));
  try {
    startFiber(executor, std::move(body), [done = std::move(done)](std::exception_ptr thrown) mutable {
      gTaskFibers.fetch_sub(1, std::memory_order_relaxed);
      done(thrown);
    });
  } catch (const std::bad_alloc&) {
    // No stack: the group's fibers already there run its tasks.
    gTaskFibers.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void suspendFiber() { tlCurrent->giveWay(); }

void wakeFiber(Fiber* fiber) {
  // Posted even from the fiber's own thread: a wake sent just before the fiber gives way stays
  // queued until it has, instead of resuming a running fiber.
  boost::asio::post(fiber->executor(), [fiber] { fiber->resume(); });
}

// The fiber may end and be deleted during this call, so `fiber` must not be used afterwards
// without knowing that it lives.
void resumeFiber(Fiber* fiber) { fiber->resume(); }

}  // namespace concurrency
