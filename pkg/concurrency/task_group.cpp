#include "pkg/concurrency/task_group.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/post.hpp>

#include "pkg/concurrency/fiber.h"
#include "pkg/concurrency/worker_pool.h"

namespace concurrency {

namespace {

// Jobs posted to the pool and not started yet, at most: a job that starts and finds more
// tasks waiting posts the next one before it runs its task, so a burst of tasks wakes
// threads one after another instead of all at once, and every task that is still waiting
// when a job takes one has another job on its way.
constexpr std::size_t kMaxWaitingJobs = 2;

}  // namespace

// What the group shares with the jobs it posted: a job may start after the group is gone,
// and then finds nothing left to run.
struct TaskGroup::State {
  std::mutex mu;
  std::condition_variable idle;
  std::deque<Task> tasks;  // references stay valid while more are appended
  std::size_t next = 0;     // the first task nobody has taken
  std::size_t running = 0;  // taken and not finished
  std::size_t waitingJobs = 0;  // posted to the pool, not started
  std::size_t maxInFlight = 0;  // the most tasks running at once; 0: no bound
  std::exception_ptr failure;
  WorkerPool* pool = nullptr;
  // Made in a fiber without a pool: jobs are fibers of the same thread, and the waiter
  // gives way instead of blocking the thread.
  bool fibers = false;
  Fiber* waiter = nullptr;  // the owner, given way in join() until the last task ends

  // Posts a job when tasks wait and too few jobs are on their way. Called with the lock held.
  void offer(const std::shared_ptr<State>& self) {
    if ((pool == nullptr && !fibers) || waitingJobs >= kMaxWaitingJobs || next + waitingJobs >= tasks.size() ||
        (maxInFlight != 0 && running + waitingJobs >= maxInFlight)) {
      return;
    }
    ++waitingJobs;
    auto job = [self] {
      std::unique_lock lock(self->mu);
      --self->waitingJobs;
      while (self->runNext(lock, &self)) {
      }
    };
    if (fibers) {
      // At the process's bound of task fibers the tasks wait for a fiber of this group.
      if (!tryStartTaskFiber(currentFiberExecutor(), job, [](std::exception_ptr) {})) --waitingJobs;
    } else {
      boost::asio::post(pool->executor(), job);
    }
  }

  // Takes the next task and runs it; false when none was left or the bound is reached.
  // Called with `lock` held;
  // returns with it held. A pool job passes `self` to keep the other tasks offered.
  bool runNext(std::unique_lock<std::mutex>& lock, const std::shared_ptr<State>* self) {
    if (next == tasks.size() || atBound()) return false;
    Task& task = tasks[next++];
    ++running;
    if (self != nullptr) offer(*self);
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
    --running;
    // The waiter sleeps until the last task ends or, in a bounded group, until a task ends
    // while others wait: it may then take one itself.
    if ((running == 0 && next == tasks.size()) || (maxInFlight != 0 && next < tasks.size())) {
      idle.notify_all();
      if (waiter != nullptr) wakeFiber(std::exchange(waiter, nullptr));
    }
    return true;
  }

  bool atBound() const { return maxInFlight != 0 && running >= maxInFlight; }
};

TaskGroup::~TaskGroup() { (void)join(); }

void TaskGroup::spawn(Task task) {
  if (!state_) {
    state_ = std::make_shared<State>();
    state_->pool = pool_;
    state_->fibers = pool_ == nullptr && inFiber();
    state_->maxInFlight = maxInFlight_;
  }
  std::lock_guard lock(state_->mu);
  state_->tasks.push_back(std::move(task));
  ++spawned_;
  state_->offer(state_);
}

std::exception_ptr TaskGroup::join() noexcept {
  if (!state_) return nullptr;
  State& s = *state_;
  std::unique_lock lock(s.mu);
  for (;;) {
    while (s.runNext(lock, nullptr)) {
    }
    if (s.running == 0) break;
    if (s.fibers) {
      s.waiter = currentFiber();
      lock.unlock();
      suspendFiber();
      lock.lock();
      continue;
    }
    s.idle.wait(lock, [&s] { return s.running == 0 || (s.next < s.tasks.size() && !s.atBound()); });
  }
  std::exception_ptr failure = std::move(s.failure);
  s.failure = nullptr;
  return failure;
}

void TaskGroup::wait() {
  if (std::exception_ptr failure = join()) std::rethrow_exception(failure);
}

}  // namespace concurrency
