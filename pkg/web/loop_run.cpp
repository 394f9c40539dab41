#include "pkg/web/loop_run.h"

#include <sched.h>

namespace web {
namespace {

using Clock = std::chrono::steady_clock;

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
    } else if (Clock::now() - lastWork < spin) {
      sched_yield();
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
