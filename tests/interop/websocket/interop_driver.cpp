// Runs clients.mjs with one published client against the real service over a fresh
// database: starts the service, runs node, and exits with node's status. Exits 77 (the
// test counts as skipped), saying why, when the npm packages, node or the database server
// are missing.
//
//   websocket_interop_driver NODE SCRIPT_DIR CLIENT
#include <cstdio>
#include <string>
#include <vector>

#include "integration/harness/node_driver.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NODE SCRIPT_DIR CLIENT\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[2];
  const std::string client = argv[3];
  return harness::runNodeScript({
      .node = argv[1],
      .dir = dir,
      .package = client,
      .purpose = "the WebSocket interop tests",
      .arguments = [&](const harness::LiveService& service) {
        return std::vector<std::string>{dir + "/clients.mjs", "--client", client, "--port",
                                        std::to_string(service.port())};
      },
  });
}
