#include "pkg/concurrency/fiber.h"

#include <memory>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

namespace concurrency {
namespace {

namespace ctx = boost::context;

// Stacks are kept per thread for reuse: making one maps memory and sets a guard page, and
// a fiber per request would otherwise do that for every request.
class StackCache {
 public:
  ctx::stack_context allocate() {
    std::vector<ctx::stack_context>& free = kept();
    if (!free.empty()) {
      ctx::stack_context stack = free.back();
      free.pop_back();
      return stack;
    }
    return ctx::protected_fixedsize_stack(kFiberStackBytes).allocate();
  }

  void deallocate(ctx::stack_context& stack) noexcept {
    std::vector<ctx::stack_context>& free = kept();
    if (free.size() < kKeptPerThread) {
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
};

thread_local Fiber* tlCurrent = nullptr;

}  // namespace

class Fiber {
 public:
  Fiber(boost::asio::any_io_executor executor, Task body, InlineFunction<void(std::exception_ptr)> done)
      : executor_(std::move(executor)), body_(std::move(body)), done_(std::move(done)) {
    self_ = ctx::fiber(std::allocator_arg, StackCache(), [this](ctx::fiber&& outside) {
      outside_ = std::move(outside);
      try {
        body_();
      } catch (...) {
        failure_ = std::current_exception();
      }
      body_.reset();
      finished_ = true;
      return std::move(outside_);
    });
  }

  const boost::asio::any_io_executor& executor() const { return executor_; }

  // Runs the fiber until it gives way or ends; only from outside any fiber. An ended fiber
  // is deleted and its completion called.
  void resume() {
    Fiber* outer = tlCurrent;
    tlCurrent = this;
    self_ = std::move(self_).resume();
    tlCurrent = outer;
    if (finished_) {
      InlineFunction<void(std::exception_ptr)> done = std::move(done_);
      std::exception_ptr failure = std::move(failure_);
      delete this;
      done(failure);
    }
  }

  // From inside this fiber: back to whoever resumed it, until resumed again.
  void giveWay() { outside_ = std::move(outside_).resume(); }

 private:
  boost::asio::any_io_executor executor_;
  Task body_;
  InlineFunction<void(std::exception_ptr)> done_;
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

void suspendFiber() { tlCurrent->giveWay(); }

void wakeFiber(Fiber* fiber) {
  boost::asio::post(fiber->executor(), [fiber] { fiber->resume(); });
}

void resumeFiber(Fiber* fiber) { fiber->resume(); }

}  // namespace concurrency
