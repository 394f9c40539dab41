// The HTTP/1.1 server: accepts connections on all interfaces and serves each one on a
// task of its own, requests one after another, with keep-alive (see connection.h).
//
// Request headers are limited in total size (431 when exceeded); malformed requests get 400
// and the connection is closed. A fault escaping the handler ends only its connection and is
// logged with a trace. The limits on time and on open connections are in server_options.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"
#include "pkg/web/handler.h"
#include "pkg/web/server_options.h"

namespace web {

class Server {
 public:
  Server(Handler handler, ServerOptions options = {});
  // Only once listenAndServe has returned (or never ran): its loops are in use until then.
  ~Server();

  // Event loops, each on a thread of its own ("http-io"; the first runs on the thread
  // that calls listenAndServe): half the cores, rounded up.
  static std::size_t defaultIoThreads();

  // The options in force, defaults filled in (ioThreads, maxConnections).
  const ServerOptions& options() const;

  // Listens on ":" + port (all interfaces) and serves until listening fails, stop() or the
  // end of a drain. Returns an error worded like "listen tcp :8080: bind: address already in
  // use" when listening fails, "http: Server closed" after stop(), and no error after a drain.
  errors::Error listenAndServe(std::string_view port);

  // Client connections open at the moment (accepted and not yet closed); any thread.
  std::size_t openConnections() const;

  // Makes listenAndServe return at once (with "http: Server closed"); safe from any thread.
  void stop();

  // Drains: closes the listener, so that new connections are refused; closes connections
  // waiting for a request; lets requests in flight finish, each answer the last of its
  // connection ("Connection: close"); asks sessions (WebSockets) to close once their work is
  // done. listenAndServe returns when no connection is left, or when the drain time-out has
  // passed. Logs a line when it starts and one when it ends. Safe from any thread, also
  // before listenAndServe (which then returns at once); a second call ends the drain now.
  void drain();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace web
