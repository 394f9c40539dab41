// The pool of threads that runs blocking work (database statements, file writes)
// away from the I/O threads, and the bridge that lets a coroutine await such work.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace concurrency {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads) : pool_(threads) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { pool_.join(); }

  boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

  // A sensible size for this machine: blocking work waits on the database far more
  // than it computes, so the pool is several times the number of cores.
  static std::size_t defaultSize();

 private:
  boost::asio::thread_pool pool_;
};

// Runs `fn` on the pool and resumes the awaiting coroutine on its own executor with
// the result. An exception thrown by `fn` is rethrown in the awaiting coroutine.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> offload(WorkerPool& pool, F fn) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                         void(std::exception_ptr)>(
        [&pool, &fn](auto handler) {
          boost::asio::post(pool.executor(), [&fn, handler = std::move(handler)]() mutable {
            std::exception_ptr failure;
            try {
              fn();
            } catch (...) {
              failure = std::current_exception();
            }
            auto ex = boost::asio::get_associated_executor(handler);
            boost::asio::dispatch(ex, [handler = std::move(handler), failure]() mutable {
              std::move(handler)(failure);
            });
          });
        },
        boost::asio::use_awaitable);
  } else {
    std::optional<R> result;
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                         void(std::exception_ptr)>(
        [&pool, &fn, &result](auto handler) {
          boost::asio::post(pool.executor(),
                            [&fn, &result, handler = std::move(handler)]() mutable {
                              std::exception_ptr failure;
                              try {
                                result.emplace(fn());
                              } catch (...) {
                                failure = std::current_exception();
                              }
                              auto ex = boost::asio::get_associated_executor(handler);
                              boost::asio::dispatch(
                                  ex, [handler = std::move(handler), failure]() mutable {
                                    std::move(handler)(failure);
                                  });
                            });
        },
        boost::asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace concurrency
