// A group of tasks run on a WorkerPool, and the waiter that never deadlocks on a full pool.
//
// spawn() queues a task in the group and offers the group to the pool: pool threads running
// the group's jobs take the tasks not started yet one after another, and a job that takes a
// task while others still wait first makes sure another job is on its way, so that tasks
// that block (a database call) still run side by side, while a burst of short tasks wakes
// no more threads than it keeps busy. wait() runs every task that has not started yet in
// the calling thread, then waits for those that pool threads are running. A task is therefore never stuck behind a busy
// pool: when every pool thread is itself waiting on a group, each waiter runs its own queued
// tasks, and nested groups (a task that waits on a group of its own) finish the same way.
// Jobs that find nothing left to run return at once.
//
//   concurrency::TaskGroup group(pool);            // pool may be null: everything runs in wait()
//
// A group made without a pool inside a fiber (fiber.h) runs its tasks on fibers of the
// same thread instead, side by side wherever they wait on a socket, and wait() gives way
// rather than blocking the thread.
//   for (auto& item : items) group.spawn([&item] { work(item); });
//   group.wait();                                   // rethrows the first exception of a task
//
// Exceptions thrown by tasks are captured; wait() rethrows the first one after every task
// has ended, join() hands it back instead. The destructor waits as well (and drops a
// captured exception), since tasks usually refer to the spawner's stack.
//
// A group made with a bound runs at most that many of its tasks at once, the waiter's own
// included: pool jobs (or fibers) take a task only while fewer are running, and a job that
// ends a task takes the next one itself. The bound caps what one caller can hold at once
// (database connections, say) without giving up the waiter's guarantee above.
//   concurrency::TaskGroup group(pool, 4);          // at most four tasks running at any time
//
// A group belongs to the thread that made it: spawn(), wait() and join() are called by that
// one thread (tasks make groups of their own for work of their own).
#pragma once

#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace concurrency {

class WorkerPool;

// A move-only callable with room for small captures in place (a few references and
// indexes), so that storing one allocates nothing; larger callables go to the heap.
template <class Signature, std::size_t Capacity = 48>
class InlineFunction;

template <class R, class... Args, std::size_t Capacity>
class InlineFunction<R(Args...), Capacity> {
 public:
  InlineFunction() noexcept = default;

  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, InlineFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
  InlineFunction(F&& fn) {  // NOLINT: implicit, like std::function
    using Fn = std::decay_t<F>;
    if constexpr (sizeof(Fn) <= Capacity && alignof(Fn) <= alignof(std::max_align_t) &&
                  std::is_nothrow_move_constructible_v<Fn>) {
      ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(fn));
      ops_ = &kInlineOps<Fn>;
    } else {
      *reinterpret_cast<Fn**>(storage_) = new Fn(std::forward<F>(fn));
      ops_ = &kHeapOps<Fn>;
    }
  }

  InlineFunction(InlineFunction&& other) noexcept { moveFrom(other); }
  InlineFunction& operator=(InlineFunction&& other) noexcept {
    if (this != &other) {
      reset();
      moveFrom(other);
    }
    return *this;
  }
  InlineFunction(const InlineFunction&) = delete;
  InlineFunction& operator=(const InlineFunction&) = delete;
  ~InlineFunction() { reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }

  R operator()(Args... args) { return ops_->call(storage_, std::forward<Args>(args)...); }

  void reset() noexcept {
    if (ops_ != nullptr) {
      ops_->destroy(storage_);
      ops_ = nullptr;
    }
  }

 private:
  struct Ops {
    R (*call)(void* storage, Args&&... args);
    void (*move)(void* from, void* to) noexcept;
    void (*destroy)(void* storage) noexcept;
  };

  template <class Fn>
  static constexpr Ops kInlineOps = {
      [](void* s, Args&&... args) -> R { return (*static_cast<Fn*>(s))(std::forward<Args>(args)...); },
      [](void* from, void* to) noexcept {
        ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
        static_cast<Fn*>(from)->~Fn();
      },
      [](void* s) noexcept { static_cast<Fn*>(s)->~Fn(); },
  };

  template <class Fn>
  static constexpr Ops kHeapOps = {
      [](void* s, Args&&... args) -> R { return (**static_cast<Fn**>(s))(std::forward<Args>(args)...); },
      [](void* from, void* to) noexcept { *static_cast<Fn**>(to) = *static_cast<Fn**>(from); },
      [](void* s) noexcept { delete *static_cast<Fn**>(s); },
  };

  void moveFrom(InlineFunction& other) noexcept {
    if (other.ops_ != nullptr) {
      other.ops_->move(other.storage_, storage_);
      ops_ = other.ops_;
      other.ops_ = nullptr;
    }
  }

  alignas(std::max_align_t) unsigned char storage_[Capacity < sizeof(void*) ? sizeof(void*) : Capacity];
  const Ops* ops_ = nullptr;
};

// The unit of work of a group.
using Task = InlineFunction<void()>;

class TaskGroup {
 public:
  // `pool` null: tasks are queued and all run in the calling thread by wait() (or on fibers,
  // see above). `maxInFlight`: the most tasks running at once; 0 sets no bound.
  explicit TaskGroup(WorkerPool* pool, std::size_t maxInFlight = 0) noexcept
      : pool_(pool), maxInFlight_(maxInFlight) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Waits for every task; an exception not taken by wait() or join() is dropped.
  ~TaskGroup();

  // Queues `task` and offers it to the pool.
  void spawn(Task task);

  // Runs the tasks not started yet in this thread, waits for the others, and rethrows the
  // first exception a task threw, if any. The group may be used again afterwards.
  void wait();

  // As wait(), but returns the first exception (null when none) instead of throwing it.
  [[nodiscard]] std::exception_ptr join() noexcept;

  // Tasks spawned so far.
  std::size_t spawned() const noexcept { return spawned_; }

 private:
  struct State;
  WorkerPool* pool_;
  std::size_t maxInFlight_;
  std::shared_ptr<State> state_;  // made by the first spawn(); shared with posted jobs
  std::size_t spawned_ = 0;
};

}  // namespace concurrency
