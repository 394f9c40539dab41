// The HTTP/1.1 server: accepts connections on all interfaces and serves each one on a
// coroutine of its own, requests one after another, with keep-alive.
//
// No read, write or idle time-outs are set. Request headers are limited in total size
// (431 when exceeded); malformed requests get 400 and the connection is closed. A fault
// escaping the handler ends only its connection and is logged with a trace.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "pkg/errors/errors.h"
#include "pkg/web/handler.h"

namespace web {

struct ServerOptions {
  std::size_t ioThreads = 0;              // 0: defaultIoThreads()
  std::size_t headerLimit = 1 << 20;      // bytes of request line and header fields
};

class Server {
 public:
  Server(Handler handler, ServerOptions options = {});
  ~Server();

  // Event loops, each on a thread of its own ("http-io"; the first runs on the thread
  // that calls listenAndServe): half the cores, rounded up.
  static std::size_t defaultIoThreads();

  // Listens on ":" + port (all interfaces) and serves until listening fails. Returns
  // only with an error, worded like "listen tcp :8080: bind: address already in use".
  errors::Error listenAndServe(std::string_view port);

  // Makes listenAndServe return (with "http: Server closed"); safe from any thread.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace web
