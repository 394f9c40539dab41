// Tells AddressSanitizer and ThreadSanitizer of a fiber's stack switches.
//
// Both sanitizers keep per-thread state that assumes one stack per thread: ASan the
// stack's bounds (an exception unwinding on a fiber stack otherwise makes it unpoison the
// wrong memory and report errors inside its own handler), TSan its shadow call stack and
// the thread's clock. Each switch between a thread's own stack and a fiber's is announced
// before it happens and confirmed after it, in the order the sanitizers' fiber interfaces
// require. In a build without these sanitizers every call is empty.
//
// One object per fiber; its calls, in the order they happen:
//   beginCreation()           outside, before the fiber object is made
//   endCreation(top, size)    outside, once it is made (its stack is known)
//   enteringFiber()           outside, before each switch into the fiber
//   arrived()                 inside, after each switch into it (also the first)
//   leaving()                 inside, before giving way
//   leavingForGood()          inside, before the last switch out of a finished fiber
//   backOutside()             outside, after each switch back
//   destroyed()               outside, when the fiber object goes
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define ATTENDANCE_FIBERS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ATTENDANCE_FIBERS_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ATTENDANCE_FIBERS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ATTENDANCE_FIBERS_TSAN 1
#endif
#endif

#if defined(ATTENDANCE_FIBERS_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(ATTENDANCE_FIBERS_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace concurrency {

class SanitizerFiberSwitches {
 public:
  void beginCreation() {
#if defined(ATTENDANCE_FIBERS_TSAN)
    // Making the fiber enters its stack once (and leaves it at once): that short visit
    // runs on the fiber's own TSan state, so the thread's shadow stack stays balanced.
    outsideTsan_ = __tsan_get_current_fiber();
    fiberTsan_ = __tsan_create_fiber(0);
    __tsan_switch_to_fiber(fiberTsan_, 0);
#endif
  }

  void endCreation(void* stackTop, std::size_t stackSize) {
#if defined(ATTENDANCE_FIBERS_ASAN)
    fiberBottom_ = static_cast<const char*>(stackTop) - stackSize;
    fiberSize_ = stackSize;
#endif
#if defined(ATTENDANCE_FIBERS_TSAN)
    __tsan_switch_to_fiber(outsideTsan_, 0);
#endif
    (void)stackTop;
    (void)stackSize;
  }

  void enteringFiber() {
#if defined(ATTENDANCE_FIBERS_ASAN)
    __sanitizer_start_switch_fiber(&outsideFakeStack_, fiberBottom_, fiberSize_);
#endif
#if defined(ATTENDANCE_FIBERS_TSAN)
    outsideTsan_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(fiberTsan_, 0);
#endif
  }

  void arrived() {
#if defined(ATTENDANCE_FIBERS_ASAN)
    // Learns the bounds of the stack that resumed the fiber, to switch back to it.
    __sanitizer_finish_switch_fiber(fiberFakeStack_, &outsideBottom_, &outsideSize_);
#endif
  }

  void leaving() {
#if defined(ATTENDANCE_FIBERS_ASAN)
    __sanitizer_start_switch_fiber(&fiberFakeStack_, outsideBottom_, outsideSize_);
#endif
#if defined(ATTENDANCE_FIBERS_TSAN)
    __tsan_switch_to_fiber(outsideTsan_, 0);
#endif
  }

  void leavingForGood() {
#if defined(ATTENDANCE_FIBERS_ASAN)
    // A null save slot lets ASan free the fiber's fake stack: it is never resumed.
    __sanitizer_start_switch_fiber(nullptr, outsideBottom_, outsideSize_);
#endif
#if defined(ATTENDANCE_FIBERS_TSAN)
    __tsan_switch_to_fiber(outsideTsan_, 0);
#endif
  }

  void backOutside() {
#if defined(ATTENDANCE_FIBERS_ASAN)
    __sanitizer_finish_switch_fiber(outsideFakeStack_, nullptr, nullptr);
#endif
  }

  void destroyed() {
#if defined(ATTENDANCE_FIBERS_TSAN)
    if (fiberTsan_ != nullptr) __tsan_destroy_fiber(fiberTsan_);
    fiberTsan_ = nullptr;
#endif
  }

 private:
#if defined(ATTENDANCE_FIBERS_ASAN)
  const void* fiberBottom_ = nullptr;
  std::size_t fiberSize_ = 0;
  const void* outsideBottom_ = nullptr;
  std::size_t outsideSize_ = 0;
  void* fiberFakeStack_ = nullptr;
  void* outsideFakeStack_ = nullptr;
#endif
#if defined(ATTENDANCE_FIBERS_TSAN)
  void* fiberTsan_ = nullptr;
  void* outsideTsan_ = nullptr;
#endif
};

// Clears what ASan knows of a stack's former frames before the stack is used again: a
// fiber that ended left the frames it never returned from marked as poisoned.
inline void forgetStackFrames(void* stackTop, std::size_t stackSize) {
#if defined(ATTENDANCE_FIBERS_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(stackTop) - stackSize, stackSize);
#endif
  (void)stackTop;
  (void)stackSize;
}

}  // namespace concurrency
