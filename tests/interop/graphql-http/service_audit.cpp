// Runs audit.mjs against the real service binary over a fresh database (the schema and the
// sample rows), comparing every outcome with expected.json, and exits with node's status.
// Exits 77 (the test counts as skipped), saying why, when node, the npm packages or the
// database server are missing.
//
//   graphql_http_service_audit NODE SCRIPT_DIR
#include <cstdio>
#include <string>
#include <vector>

#include "integration/harness/node_driver.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s NODE SCRIPT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[2];
  return harness::runNodeScript({
      .node = argv[1],
      .dir = dir,
      .package = "graphql-http",
      .purpose = "the audit",
      .arguments = [&](const harness::LiveService& service) {
        return std::vector<std::string>{dir + "/audit.mjs", "--url", service.queryUrl()};
      },
  });
}
