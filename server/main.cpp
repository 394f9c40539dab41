// The service's entry point: configuration, database, routes, then HTTP until the
// listener fails.
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "graph/generated/generated.h"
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
  raiseDescriptorLimit();

  // The schema comes first: a faulty one stops the process before anything else runs.
  const graph::runtime::SchemaLoadResult& schema = generated::loadParsedSchema();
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
  std::optional<std::size_t> loops = ioThreads();
  if (!loops) {
    logging::printf("IO_THREADS: want a whole number from 1 to 1024, got {}", logging::quote(std::getenv("IO_THREADS")));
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
  database::InitDB();  // returns only with the database answering

  router.use(auth::Middleware());
  router.use(server::corsMiddleware());

  std::unique_ptr<generated::executableSchema> executable =
      generated::NewExecutableSchema(generated::Config{.resolvers = std::make_shared<resolver::Resolver>()});
  transport::GraphqlServer graphql(*executable, std::move(graphqlOptions));
  // The WebSocket transport is the endpoint's first: it takes every upgrade request.
  transport::GraphqlServerWebsocketExecutor websocketExecutor(graphql);
  transport::WebsocketTransport websocket(websocketExecutor);
  graphql.setWebSocketTransport(websocket.handler());

  router.handle("/img/{typeAbsensi}/{subfolder}/{imgname}", {"GET"}, server::imageHandler());
  router.handle("/", {}, transport::playgroundHandler("GraphQL playground", "/query"));
  router.handle("/query", {}, graphql.handler());

  logging::printf("connect to http://localhost:{}/ for GraphQL playground", port);

  web::ServerOptions options;
  options.ioThreads = *loops;
  web::Server http(router.handler(), options);
  errors::Error err = http.listenAndServe(port);
  logging::print(err.message());
  // Leave without running static destructors: worker and watcher threads are still live.
  logging::flush();
  std::fflush(nullptr);
  _exit(1);
}
