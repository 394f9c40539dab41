// The service's entry point: configuration, database, routes, then HTTP until the
// listener fails or a SIGTERM or SIGINT has drained it.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "graph/executable/executable_schema.h"
#include "graph/resolver/resolver.h"
#include "pkg/auth/middleware.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "pkg/log/log.h"
#include "pkg/web/server.h"
#include "server/cors.h"
#include "server/image_handler.h"
#include "server/router.h"
#include "transport/graphql_server.h"
#include "transport/playground.h"
#include "transport/websocket_server_executor.h"
#include "transport/websocket_transport.h"

namespace {

std::string listeningPort() {
  const char* port = std::getenv("PORT");
  return (port == nullptr || *port == '\0') ? std::string("8080") : std::string(port);
}

// The number of event loops from IO_THREADS; unset or empty leaves the server's default.
// Null for a value that is not a whole number from 1 to 1024.
std::optional<std::size_t> ioThreads() {
  const char* text = std::getenv("IO_THREADS");
  if (text == nullptr || *text == '\0') return 0;
  std::size_t value = 0;
  const char* end = text + std::strlen(text);
  auto [rest, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || rest != end || value < 1 || value > 1024) return std::nullopt;
  return value;
}

// A whole number from `low` to `high` in the variable `name`: `fallback` when unset or
// empty, null when it is not such a number.
std::optional<std::size_t> wholeNumberSetting(const char* name, std::size_t low, std::size_t high,
                                              std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  std::size_t value = 0;
  const char* end = text + std::strlen(text);
  auto [rest, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || rest != end || value < low || value > high) return std::nullopt;
  return value;
}


// A time limit from the environment variable `name`: unset or empty keeps `fallback`.
// Null for a value that is not a number of seconds from 0.001 to 86400.
std::optional<std::chrono::milliseconds> timeLimit(const char* name, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return web::parseTimeLimit(text);
}

// The cap on client connections from MAX_CONNECTIONS; unset or empty leaves the server's
// default (0). Null for a value that is not a whole number from 1 to `largest`.
std::optional<std::size_t> maxConnections(std::size_t largest) {
  const char* text = std::getenv("MAX_CONNECTIONS");
  if (text == nullptr || *text == '\0') return 0;
  std::size_t value = 0;
  const char* end = text + std::strlen(text);
  auto [rest, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || rest != end || value < 1 || value > largest) return std::nullopt;
  return value;
}

std::size_t openFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// The settings of the HTTP server from the environment; logs what is wrong and gives null
// for a bad value.
std::optional<web::ServerOptions> serverOptions() {
  web::ServerOptions options;
  std::optional<std::size_t> loops = ioThreads();
  if (!loops) {
    logging::printf("IO_THREADS: want a whole number from 1 to 1024, got {}", logging::quote(std::getenv("IO_THREADS")));
    return std::nullopt;
  }
  options.ioThreads = *loops;
  const struct {
    const char* name;
    std::chrono::milliseconds web::ServerOptions::*field;
  } limits[] = {
      {"HEADER_TIMEOUT", &web::ServerOptions::headerTimeout},
      {"BODY_TIMEOUT", &web::ServerOptions::bodyTimeout},
      {"SEND_TIMEOUT", &web::ServerOptions::sendTimeout},
      {"KEEPALIVE_TIMEOUT", &web::ServerOptions::keepAliveTimeout},
      {"DRAIN_TIMEOUT", &web::ServerOptions::drainTimeout},
  };
  for (const auto& limit : limits) {
    std::optional<std::chrono::milliseconds> value = timeLimit(limit.name, options.*limit.field);
    if (!value) {
      logging::printf("{}: want a number of seconds from 0.001 to 86400, got {}", limit.name,
                      logging::quote(std::getenv(limit.name)));
      return std::nullopt;
    }
    options.*limit.field = *value;
  }
  const std::size_t openFiles = openFileLimit();
  const std::size_t largest =
      web::largestMaxConnections(openFiles, options.ioThreads == 0 ? web::Server::defaultIoThreads() : options.ioThreads);
  std::optional<std::size_t> cap = maxConnections(largest);
  if (!cap) {
    logging::printf("MAX_CONNECTIONS: want a whole number from 1 to {} (the open-file limit of {} less room for "
                    "the database, files and the loops), got {}",
                    largest, openFiles, logging::quote(std::getenv("MAX_CONNECTIONS")));
    return std::nullopt;
  }
  options.maxConnections = *cap;
  return options;
}

// SIGTERM and SIGINT are taken by one thread of their own: blocked here, before any other
// thread starts, every later thread inherits the block.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

std::atomic<web::Server*> servingServer{nullptr};

// The first signal drains the server; a second one ends the drain at once. Before the
// server runs there is nothing to drain: the process ends.
void waitForStopSignals(sigset_t set) {
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    web::Server* server = servingServer.load();
    if (server == nullptr) {
      logging::printf("{} before serving: stopping", signal == SIGTERM ? "SIGTERM" : "SIGINT");
      logging::flush();
      _exit(0);
    }
    server->drain();
  }
}

// Every connection, database connection and event loop holds descriptors; the usual soft
// limit of 1024 would refuse clients long before the machine runs out. The hard limit is
// what the administrator allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main() {
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(waitForStopSignals, signals).detach();
  raiseDescriptorLimit();

  // The schema comes first: a faulty one stops the process before anything else runs.
  const graph::runtime::SchemaLoadResult& schema = executable::loadParsedSchema();
  if (!schema.ok()) {
    logging::print(schema.error().message());
    return 1;
  }

  config::Load();
  if (config::Data == nullptr) {
    std::error_code ec;
    logging::printf("config: no readable configuration file named config in {}",
                    std::filesystem::current_path(ec).string());
    return 1;
  }
  std::string port = listeningPort();
  std::optional<web::ServerOptions> options = serverOptions();
  if (!options) {
    logging::flush();
    return 1;
  }

  errors::Result<database::Limits> dbLimits = database::limitsFromEnvironment(std::getenv);
  if (dbLimits.err) {
    logging::print(dbLimits.err.message());
    return 1;
  }

  transport::GraphqlServerOptions graphqlOptions;
  struct Bound {
    const char* name;
    std::size_t low, high;
    std::size_t& value;
  };
  const Bound bounds[] = {
      {"MAX_FIELDS_IN_FLIGHT", 1, 1024, graphqlOptions.prepare.maxFieldsInFlight},
      {"MAX_ANSWER_BYTES", 1024, std::size_t{1} << 40, graphqlOptions.prepare.maxAnswerBytes},
  };
  for (const Bound& bound : bounds) {
    std::optional<std::size_t> value = wholeNumberSetting(bound.name, bound.low, bound.high, bound.value);
    if (!value) {
      logging::printf("{}: want a whole number from {} to {}, got {}", bound.name, bound.low, bound.high,
                      logging::quote(std::getenv(bound.name)));
      return 1;
    }
    bound.value = *value;
  }

  server::Router router;
  database::InitDB(dbLimits.value);  // returns only with the database answering

  router.use(auth::Middleware());
  router.use(server::corsMiddleware());

  std::unique_ptr<executable::executableSchema> executable =
      executable::NewExecutableSchema(executable::Config{.resolvers = std::make_shared<resolver::Resolver>()});
  transport::GraphqlServer graphql(*executable, std::move(graphqlOptions));
  // The WebSocket transport is the endpoint's first: it takes every upgrade request.
  transport::GraphqlServerWebsocketExecutor websocketExecutor(graphql);
  transport::WebsocketTransport websocket(websocketExecutor);
  graphql.setWebSocketTransport(websocket.handler());

  router.handle("/img/{typeAbsensi}/{subfolder}/{imgname}", {"GET"}, server::imageHandler());
  router.handle("/", {}, transport::playgroundHandler("GraphQL playground", "/query"));
  router.handle("/query", {}, graphql.handler());

  logging::printf("connect to http://localhost:{}/ for GraphQL playground", port);

  web::Server http(router.handler(), *options);
  servingServer.store(&http);
  errors::Error err = http.listenAndServe(port);
  if (err) logging::print(err.message());
  // Leave without running static destructors: worker and watcher threads are still live.
  logging::flush();
  std::fflush(nullptr);
  _exit(err ? 1 : 0);
}
