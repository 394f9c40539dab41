// A small HTTP server for the browser test: the service's router with the playground page
// on "/" for every recognised method, without configuration or database.
//
//   PORT=<port> playground_test_server
//
// When PLAYGROUND_HOSTILE_TITLE or PLAYGROUND_HOSTILE_ENDPOINT is set, "/hostile" serves
// the page rendered from those values (missing ones default to the service's), so that
// the browser can show that they stay inside their HTML and script contexts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pkg/web/server.h"
#include "server/router.h"
#include "transport/playground.h"

namespace {

std::string env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string(fallback);
}

}  // namespace

int main() {
  const std::string port = env("PORT", "8080");

  server::Router router;
  router.handle("/", {}, transport::playgroundHandler("GraphQL playground", "/query"));
  if (std::getenv("PLAYGROUND_HOSTILE_TITLE") != nullptr ||
      std::getenv("PLAYGROUND_HOSTILE_ENDPOINT") != nullptr) {
    router.handle("/hostile", {},
                  transport::playgroundHandler(env("PLAYGROUND_HOSTILE_TITLE", "GraphQL playground"),
                                               env("PLAYGROUND_HOSTILE_ENDPOINT", "/query")));
  }

  web::Server http(router.handler(), web::ServerOptions{.ioThreads = 1});
  errors::Error err = http.listenAndServe(port);
  std::fprintf(stderr, "playground_test_server: %s\n", err.message().c_str());
  return 1;
}
