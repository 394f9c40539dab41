#include "pkg/web/loop_run.h"

#include <sched.h>

namespace web {
namespace {

using Clock = std::chrono::steady_clock;

// A yield that returns at once found nothing else to run on this core. One that took longer
// ran another thread meanwhile: the core is wanted, and looking on would take it from others.
constexpr Clock::duration kOtherThreadRan = std::chrono::microseconds(20);

bool yieldedAway() {
  const Clock::time_point before = Clock::now();
  sched_yield();
  return Clock::now() - before > kOtherThreadRan;
}

void serve(boost::asio::io_context& loop, std::chrono::microseconds spin) {
  if (spin.count() <= 0) {
    loop.run();
    return;
  }
  Clock::time_point lastWork = Clock::now();
  while (!loop.stopped()) {
    // poll() also asks the reactor, without waiting, for sockets and timers that are ready.
    if (loop.poll() > 0) {
      lastWork = Clock::now();
    } else if (loop.stopped()) {
      return;
    } else if (Clock::now() - lastWork < spin && !yieldedAway()) {
      // Nothing else wanted this core: look again.
    } else {
      loop.run_one();
      lastWork = Clock::now();
    }
  }
}

}  // namespace

void runLoop(boost::asio::io_context& loop, std::chrono::microseconds spin) {
  for (;;) {
    try {
      serve(loop, spin);
      return;
    } catch (...) {
      // A handler never lets a fault through; keep the loop serving if one does.
    }
  }
}

}  // namespace web
