// An event loop on a thread of its own, for tests that run the pool in fibers beside plain
// threads.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "pkg/concurrency/fiber.h"

class LoopThread {
 public:
  LoopThread() : guard_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~LoopThread() {
    guard_.reset();
    thread_.join();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Runs `fn` on a new fiber of the loop; the future gives its result.
  template <class F>
  auto inFiber(F fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> result = promise->get_future();
    boost::asio::co_spawn(
        io_,
        [fn = std::move(fn), promise]() mutable -> boost::asio::awaitable<void> {
          promise->set_value(co_await concurrency::runInFiber(std::move(fn)));
        },
        boost::asio::detached);
    return result;
  }

  // Runs `fn` on the loop itself (outside any fiber).
  std::future<void> onLoop(std::function<void()> fn) {
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> done = promise->get_future();
    boost::asio::post(io_, [fn = std::move(fn), promise] {
      fn();
      promise->set_value();
    });
    return done;
  }

  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};
