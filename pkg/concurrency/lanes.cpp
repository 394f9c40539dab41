/*
 * Callers queue a job that lives on their own stack and sleep until a lane has run it. One mutex
 * guards the queue, the ending flag and the jobs' flags; idle lanes share one condition, while
 * each caller sleeps on its job's own.
 */
#include "pkg/concurrency/lanes.h"

#include <pthread.h>

#include <algorithm>

namespace concurrency {

struct Lanes::Job {
  const std::function<void()>* fn = nullptr;
  bool started = false;
  bool done = false;
  std::exception_ptr failure;
  std::condition_variable_any ended;
};

Lanes::Lanes(std::size_t count, const std::string& name) {
  count = std::max<std::size_t>(count, 1);
  threads_.reserve(count);
  // Linux refuses thread names over 15 characters, so a longer one would leave the thread unnamed.
  const std::string shortName = name.substr(0, 15);
  for (std::size_t i = 0; i < count; ++i) {
    threads_.emplace_back([this] { serve(); });
    pthread_setname_np(threads_.back().native_handle(), shortName.c_str());
  }
}

Lanes::~Lanes() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Lanes::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    // An empty queue here means the lanes are ending; queued jobs are run first.
    if (queue_.empty()) return;
    Job* job = queue_.front();
    queue_.pop_front();
    job->started = true;
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*job->fn)();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    // The caller may leave as soon as it sees `done`: the job is not touched after notify.
    job->failure = std::move(failure);
    job->done = true;
    job->ended.notify_one();
  }
}

bool Lanes::run(const std::function<void()>& fn, std::stop_token stop) {
  Job job;
  job.fn = &fn;
  std::unique_lock lock(mutex_);
  if (stop.stop_requested()) return false;
  queue_.push_back(&job);
  work_.notify_one();
  // Taking up a job sends no notification, so without a stop request this usually wakes at the
  // job's end, and the second wait passes at once.
  job.ended.wait(lock, stop, [&job] { return job.started; });
  if (!job.started) {
    // Still queued, since a lane removes a job and marks it started under one lock; the pointer
    // must go before `job` does.
    queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
    return false;
  }
  job.ended.wait(lock, [&job] { return job.done; });
  if (job.failure) std::rethrow_exception(job.failure);
  return true;
}

std::size_t Lanes::queued() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace concurrency
