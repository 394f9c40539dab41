// Runs audit.mjs against the real service binary over a fresh database (the schema and the
// sample rows), comparing every outcome with expected.json, and exits with node's status.
// Exits 77 (the test counts as skipped), saying why, when node, the npm packages or the
// database server are missing.
//
//   graphql_http_service_audit NODE SCRIPT_DIR
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "integration/harness/live_service.h"
#include "support/test_db.h"

int main(int argc, char** argv) {
  constexpr int kSkipped = 77;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s NODE SCRIPT_DIR\n", argv[0]);
    return 2;
  }
  const std::string node = argv[1];
  const std::string dir = argv[2];
  if (node.empty() || node.find("NOTFOUND") != std::string::npos) {
    std::printf("SKIPPED: node is not installed, the audit needs it\n");
    return kSkipped;
  }
  if (!std::filesystem::is_directory(dir + "/node_modules/graphql-http")) {
    std::printf("SKIPPED: the npm packages of tests/interop/graphql-http are not installed "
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
  testing_support::ProcessResult r =
      testing_support::runProcess({node, dir + "/audit.mjs", "--url", service->queryUrl()}, "", dir);
  std::printf("%s", r.output.c_str());
  if (r.status != 0) std::printf("service log:\n%s", service->log().c_str());
  return r.status == 0 ? 0 : 1;
}
