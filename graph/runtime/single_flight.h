// One computation for callers that ask for the same key at the same time.
//
//   SingleFlight<Result> flight;
//   Result r = flight.run(text, [&] { return expensive(text); });
//
// The first caller with a key computes; callers that come with an equal key while it does
// wait for its result and get a copy of it (or its exception, rethrown), instead of
// computing the same thing again beside it. Once the computation is over the key is
// forgotten: a later caller computes afresh. Keys are views: nothing is copied, since the
// computing caller's key stays alive while the others compare against it.
//
// A waiting caller blocks its thread, so run() is meant for work done off the event loops
// (large documents are prepared on the worker pool). The computing caller is never waited
// for by itself, so a pool whose threads all wait still has the one that computes.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace graph::runtime {

template <class R>
class SingleFlight {
 public:
  SingleFlight() = default;
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  template <class F>
  R run(std::string_view key, F&& compute) {
    std::shared_ptr<Call> call;
    bool leader = false;
    {
      std::lock_guard lock(mu_);
      auto [it, inserted] = calls_.try_emplace(key);
      if (inserted) {
        it->second = std::make_shared<Call>();
        leader = true;
      } else {
        ++joined_;
      }
      call = it->second;
    }
    if (leader) return lead(key, *call, std::forward<F>(compute));
    std::unique_lock lock(call->mu);
    call->cv.wait(lock, [&] { return call->done; });
    if (call->fault) std::rethrow_exception(call->fault);
    return *call->result;
  }

  // Callers that got another's result so far (for tests and diagnostics).
  std::size_t joined() const {
    std::lock_guard lock(mu_);
    return joined_;
  }

 private:
  struct Call {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<R> result;
    std::exception_ptr fault;
  };

  template <class F>
  R lead(std::string_view key, Call& call, F&& compute) {
    std::optional<R> result;
    std::exception_ptr fault;
    try {
      result.emplace(std::forward<F>(compute)());
    } catch (...) {
      fault = std::current_exception();
    }
    {
      // Forgotten before the result is published: a caller arriving from now on computes
      // afresh rather than joining a call that is over.
      std::lock_guard lock(mu_);
      calls_.erase(key);
    }
    {
      std::lock_guard lock(call.mu);
      if (result) call.result = *result;
      call.fault = fault;
      call.done = true;
    }
    call.cv.notify_all();
    if (fault) std::rethrow_exception(fault);
    return std::move(*result);
  }

  mutable std::mutex mu_;
  std::unordered_map<std::string_view, std::shared_ptr<Call>> calls_;
  std::size_t joined_ = 0;
};

}  // namespace graph::runtime
