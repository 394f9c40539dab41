// Runs clients.mjs with one published client against the real service over a fresh
// database: starts the service, runs node, and exits with node's status. Exits 77 (the
// test counts as skipped), saying why, when the npm packages, node or the database server
// are missing.
//
//   websocket_interop_driver NODE SCRIPT_DIR CLIENT
#include <cstdio>
#include <filesystem>
#include <string>

#include "integration/harness/live_service.h"
#include "support/test_db.h"

int main(int argc, char** argv) {
  constexpr int kSkipped = 77;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NODE SCRIPT_DIR CLIENT\n", argv[0]);
    return 2;
  }
  const std::string node = argv[1];
  const std::string dir = argv[2];
  const std::string client = argv[3];
  if (node.empty() || node.find("NOTFOUND") != std::string::npos) {
    std::printf("SKIPPED: node is not installed, the WebSocket interop tests need it\n");
    return kSkipped;
  }
  if (!std::filesystem::is_directory(dir + "/node_modules/" + client)) {
    std::printf("SKIPPED: the npm packages of tests/interop/websocket are not installed "
                "(run `npm ci` there, or scripts/test, which installs them)\n");
    return kSkipped;
  }
  if (!testing_support::testDbServer()) {
    std::printf("SKIPPED: %s\n", testing_support::kNoTestDbReason);
    return kSkipped;
  }
  std::string whyNot;
  std::unique_ptr<harness::LiveService> service = harness::LiveService::start(whyNot);
  if (!service) {
    std::printf("FAILED: %s\n", whyNot.c_str());
    return 1;
  }
  testing_support::ProcessResult r = testing_support::runProcess(
      {node, dir + "/clients.mjs", "--client", client, "--port", std::to_string(service->port())}, "", dir);
  std::printf("%s", r.output.c_str());
  if (r.status != 0) std::printf("service log:\n%s", service->log().c_str());
  return r.status == 0 ? 0 : 1;
}
