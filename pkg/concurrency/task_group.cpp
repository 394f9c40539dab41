#include "pkg/concurrency/task_group.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <boost/asio/post.hpp>

#include "pkg/concurrency/worker_pool.h"

namespace concurrency {

// What the group shares with the jobs it posted: a job may start after the group is gone,
// and then finds nothing left to run.
struct TaskGroup::State {
  std::mutex mu;
  std::condition_variable idle;
  std::deque<Task> tasks;  // references stay valid while more are appended
  std::size_t next = 0;     // the first task nobody has taken
  std::size_t running = 0;  // taken and not finished
  std::exception_ptr failure;

  // Takes the next task and runs it; false when none was left. Called with `lock` held;
  // returns with it held.
  bool runNext(std::unique_lock<std::mutex>& lock) {
    if (next == tasks.size()) return false;
    Task& task = tasks[next++];
    ++running;
    lock.unlock();
    std::exception_ptr thrown;
    try {
      task();
    } catch (...) {
      thrown = std::current_exception();
    }
    task.reset();  // the captures go now, not when the group ends
    lock.lock();
    if (thrown && !failure) failure = std::move(thrown);
    if (--running == 0 && next == tasks.size()) idle.notify_all();
    return true;
  }
};

TaskGroup::~TaskGroup() { (void)join(); }

void TaskGroup::spawn(Task task) {
  if (!state_) state_ = std::make_shared<State>();
  {
    std::lock_guard lock(state_->mu);
    state_->tasks.push_back(std::move(task));
  }
  ++spawned_;
  if (pool_ != nullptr) {
    boost::asio::post(pool_->executor(), [state = state_] {
      std::unique_lock lock(state->mu);
      state->runNext(lock);
    });
  }
}

std::exception_ptr TaskGroup::join() noexcept {
  if (!state_) return nullptr;
  State& s = *state_;
  std::unique_lock lock(s.mu);
  for (;;) {
    while (s.runNext(lock)) {
    }
    if (s.running == 0) break;
    s.idle.wait(lock, [&s] { return s.running == 0 || s.next < s.tasks.size(); });
  }
  std::exception_ptr failure = std::move(s.failure);
  s.failure = nullptr;
  return failure;
}

void TaskGroup::wait() {
  if (std::exception_ptr failure = join()) std::rethrow_exception(failure);
}

}  // namespace concurrency
