// SIGTERM and SIGINT drain the HTTP server.
//
//   server::StopSignals::block();        // first thing in main(): later threads inherit it
//   ...
//   server::StopSignals::drainOnSignal(http);   // once the server is built
//
// One thread of its own takes the signals with sigwait(). The first signal drains the
// server; a second one ends the drain at once. A signal before the server is handed over
// ends the process at once with status 0: there is nothing to drain yet.
#pragma once

namespace web {
class Server;
}

namespace server::StopSignals {

// Blocks the signals in the calling thread (and so in every thread it starts later) and
// starts the thread that waits for them.
void block();

// From now on a signal drains `server`, which must outlive the process's serving.
void drainOnSignal(web::Server& server);

}  // namespace server::StopSignals
