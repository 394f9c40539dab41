/*
 * One atomic pointer links the signal thread to the rest of the process: while it is null a signal
 * exits the process, and once it is set each signal calls drain() on that server.
 */
#include "server/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "pkg/log/log.h"
#include "pkg/web/server.h"

namespace server::StopSignals {
namespace {

std::atomic<web::Server*> servingServer{nullptr};

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void waitForSignals(sigset_t set) {
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    web::Server* server = servingServer.load();
    if (server == nullptr) {
      logging::printf("{} before serving: stopping", signal == SIGTERM ? "SIGTERM" : "SIGINT");
      // _exit() runs no destructors or exit handlers, so the log is flushed first.
      logging::flush();
      _exit(0);
    }
    server->drain();
  }
}

}  // namespace

void block() {
  const sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(waitForSignals, set).detach();
}

void drainOnSignal(web::Server& server) { servingServer.store(&server); }

}  // namespace server::StopSignals
