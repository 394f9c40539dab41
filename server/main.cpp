// The service's entry point: configuration, database, routes, then HTTP until the
// listener fails or a SIGTERM or SIGINT has drained it.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "graph/executable/executable_schema.h"
#include "graph/resolver/resolver.h"
#include "pkg/auth/middleware.h"
#include "pkg/concurrency/allowance.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "pkg/log/log.h"
#include "pkg/web/server.h"
#include "server/cors.h"
#include "server/file_server.h"
#include "server/image_handler.h"
#include "server/malloc_tuning.h"
#include "server/router.h"
#include "server/settings.h"
#include "server/stop_signals.h"
#include "transport/graphql_server.h"
#include "transport/playground.h"
#include "transport/websocket_server_executor.h"
#include "transport/websocket_transport.h"

namespace {

// Every connection, database connection and event loop holds descriptors; the usual soft
// limit of 1024 would refuse clients long before the machine runs out. The hard limit is
// what the administrator allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t openFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

int main() {
  server::applyMallocTuning(server::mallocTuningFor(std::getenv));  // before any thread
  server::StopSignals::block();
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
  errors::Result<server::Settings> settings = server::settingsFromEnvironment(std::getenv, openFileLimit());
  if (settings.err) {
    logging::print(settings.err.message());
    logging::flush();
    return 1;
  }
  const server::Settings& set = settings.value;
  transport::GraphqlServerOptions graphqlOptions;
  graphqlOptions.prepare.maxFieldsInFlight = set.maxFieldsInFlight;
  concurrency::Allowance sideBySideFields(set.maxSideBySideFields);
  graphqlOptions.prepare.sideBySideFields = &sideBySideFields;
  concurrency::setMaxTaskFibers(set.maxTaskFibers);
  graphqlOptions.prepare.maxAnswerBytes = set.maxAnswerBytes;
  graphqlOptions.prepare.queryCacheBytes = set.queryCacheBytes;
  graphqlOptions.maxLargeBodyBytesInFlight = set.maxLargeBodyBytes;
  graphqlOptions.largeBodyTimeout = set.largeBodyTimeout;
  server::setMaxRangesPerRequest(set.maxRanges);

  server::Router router;
  database::InitDB(set.database);  // returns only with the database answering

  router.use(auth::Middleware());
  router.use(server::corsMiddleware());

  std::unique_ptr<executable::executableSchema> executable =
      executable::NewExecutableSchema(executable::Config{.resolvers = std::make_shared<resolver::Resolver>()});
  transport::GraphqlServer graphql(*executable, std::move(graphqlOptions));
  // The WebSocket transport is the endpoint's first: it takes every upgrade request.
  transport::GraphqlServerWebsocketExecutor websocketExecutor(graphql);
  transport::WebsocketSettings websocketSettings;
  websocketSettings.largeMessageBytes = graphql.largeBodyBytes();
  websocketSettings.decodePool = &graphql.pool();
  transport::WebsocketTransport websocket(websocketExecutor, websocketSettings);
  graphql.setWebSocketTransport(websocket.handler());

  router.handle("/img/{typeAbsensi}/{subfolder}/{imgname}", {"GET"}, server::imageHandler());
  router.handle("/", {}, transport::playgroundHandler("GraphQL playground", "/query"));
  router.handle("/query", {}, graphql.handler());

  logging::printf("connect to http://localhost:{}/ for GraphQL playground", set.port);

  web::Server http(router.handler(), set.web);
  server::StopSignals::drainOnSignal(http);
  errors::Error err = http.listenAndServe(set.port);
  if (err) logging::print(err.message());
  // Leave without running static destructors: worker and watcher threads are still live.
  logging::flush();
  std::fflush(nullptr);
  _exit(err ? 1 : 0);
}
