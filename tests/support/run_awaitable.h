// Runs a coroutine to completion on the calling thread's test io_context, for tests.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace testing_support {

// One io_context per thread, kept for the thread's whole life. A worker thread that hands
// a result back posts it to this context and signals the context's condition variable after
// releasing its lock: run() here may already have returned by then, and a context made and
// destroyed per call would be freed while the worker is still inside that signal.
inline boost::asio::io_context& threadTestContext() {
  thread_local boost::asio::io_context io;
  io.restart();
  return io;
}

template <class T>
T runAwaitable(boost::asio::awaitable<T> task) {
  boost::asio::io_context& io = threadTestContext();
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result.emplace(std::move(value));
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void runAwaitable(boost::asio::awaitable<void> task) {
  boost::asio::io_context& io = threadTestContext();
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace testing_support
