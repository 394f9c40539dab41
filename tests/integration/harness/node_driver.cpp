/*
 * Runs a node script against a live service and turns the outcome into an exit status for the test
 * runner. The cheap checks come first and end in a skip; once a database server is known to exist,
 * a service that fails to start is a failure.
 */
#include "integration/harness/node_driver.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "support/skip_status.h"
#include "support/test_db.h"

namespace harness {

int runNodeScript(const NodeScript& script) {
  // CMake's find_program leaves a value ending in NOTFOUND when it finds nothing.
  if (script.node.empty() || script.node.find("NOTFOUND") != std::string::npos) {
    return testing_support::skippedStatus("node is not installed, " + script.purpose + " needs it");
  }
  if (!std::filesystem::is_directory(script.dir + "/node_modules/" + script.package)) {
    return testing_support::skippedStatus("the npm packages of " + script.dir +
                                          " are not installed (run `npm ci` there, or "
                                          "scripts/test, which installs them)");
  }
  if (!testing_support::testDbServer()) {
    return testing_support::skippedStatus(testing_support::kNoTestDbReason);
  }
  std::string whyNot;
  std::unique_ptr<LiveService> service = LiveService::start(whyNot);
  if (!service) {
    std::printf("FAILED: %s\n", whyNot.c_str());
    return 1;
  }
  std::vector<std::string> argv = {script.node};
  // The arguments are asked for only now because they may depend on the running service, such as
  // its port.
  for (std::string& a : script.arguments(*service)) argv.push_back(std::move(a));
  testing_support::ProcessResult r = testing_support::runProcess(argv, "", script.dir);
  std::printf("%s", r.output.c_str());
  if (r.status != 0) std::printf("service log:\n%s", service->log().c_str());
  // Every failing status becomes 1, so a script that happens to exit with the skip status is not
  // counted as skipped.
  return r.status == 0 ? 0 : 1;
}

}  // namespace harness
