// Fibers: plain, synchronous code that waits on sockets without holding its thread.
//
// A fiber runs a function on a stack of its own, on the thread of an I/O executor. Code in
// it is ordinary blocking-style code; where it would wait for a socket (FdWatch), the
// fiber gives way instead and the thread serves other connections until the socket is
// ready. Work of a request that waits only on the database (client library calls in
// non-blocking mode) can so run on the I/O thread without a hop to the worker pool and
// back, and without a thread parked per statement.
//
//   Result r = co_await concurrency::runInFiber([&] { return handleRequest(); });
//
// Rules for code in a fiber:
// - It must not block its thread for long: no file writes with fsync, no waits on locks
//   that another fiber of the same thread could hold across a wait. Short critical
//   sections that never wait inside are fine.
// - It stays on its thread; thread-local values are those of that thread, shared with the
//   thread's other fibers between two waits.
// - Its stack has kFiberStackBytes with a guard page below.
//
// Outside a fiber, FdWatch::wait() simply blocks in poll(), so the same code also runs on
// ordinary threads.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pkg/concurrency/task_group.h"

namespace concurrency {

inline constexpr std::size_t kFiberStackBytes = 1 << 20;

class Fiber;

// The fiber running on this thread now, or null in ordinary code.
Fiber* currentFiber() noexcept;
inline bool inFiber() noexcept { return currentFiber() != nullptr; }

// Starts `body` on a new fiber on the thread of `executor` (when the executor gets to it).
// `done` runs on that thread, outside any fiber, once the body has returned, with the
// exception it threw (null when none).
void startFiber(const boost::asio::any_io_executor& executor, Task body,
                InlineFunction<void(std::exception_ptr)> done);

// As startFiber, but runs the body at once, up to its first wait; only from outside any
// fiber, on the executor's thread.
void startFiberNow(const boost::asio::any_io_executor& executor, Task body,
                   InlineFunction<void(std::exception_ptr)> done);

// Fibers that run a task group's tasks are bounded in number over the whole process. Each
// holds a stack mapped with a guard page, and the kernel bounds the mappings of one process
// (vm.max_map_count, 65530 by default): operations enough with many fields waiting at once
// would reach it, after which every allocation of the process fails. Past the bound a group's
// tasks run on the fibers already there (at worst its waiter's own), one after another.
inline constexpr std::size_t kDefaultMaxTaskFibers = 4096;
void setMaxTaskFibers(std::size_t count);
std::size_t maxTaskFibers();
// Task fibers alive now.
std::size_t taskFibersAlive();

// As startFiber, for a task group's job: false (and nothing started, `body` dropped) when
// maxTaskFibers() task fibers are alive or no stack can be had.
bool tryStartTaskFiber(const boost::asio::any_io_executor& executor, Task body,
                       InlineFunction<void(std::exception_ptr)> done);

// The executor of the fiber running now. Only inside a fiber.
const boost::asio::any_io_executor& currentFiberExecutor();

// Inside a fiber: gives way until wakeFiber() is called for it. Each suspension takes
// exactly one wake.
void suspendFiber();

// Lets a suspended fiber go on, from its executor. Any thread may call it.
void wakeFiber(Fiber* fiber);

// Runs a suspended fiber now, until it gives way again or ends; only on its executor's
// thread, outside any fiber.
void resumeFiber(Fiber* fiber);

// Runs `fn` on a fiber of the awaiting coroutine's executor and gives its result; an
// exception thrown by `fn` is rethrown here.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> runInFiber(F fn) {
  using R = std::invoke_result_t<F>;
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  // A non-null exception_ptr completing the wait is rethrown by the awaitable.
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr)>(
      [&](auto handler) {
        // The initiation runs in this coroutine's thread, outside any fiber.
        startFiberNow(
            executor,
            [&] {
              if constexpr (std::is_void_v<R>) {
                fn();
                result.emplace(true);
              } else {
                result.emplace(fn());
              }
            },
            [handler = std::move(handler)](std::exception_ptr thrown) mutable { std::move(handler)(thrown); });
      },
      boost::asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace concurrency
