#include "integration/harness/node_driver.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "support/test_db.h"

namespace harness {

int runNodeScript(const NodeScript& script) {
  if (script.node.empty() || script.node.find("NOTFOUND") != std::string::npos) {
    std::printf("SKIPPED: node is not installed, %s needs it\n", script.purpose.c_str());
    return kSkippedStatus;
  }
  if (!std::filesystem::is_directory(script.dir + "/node_modules/" + script.package)) {
    std::printf("SKIPPED: the npm packages of %s are not installed "
                "(run `npm ci` there, or scripts/test, which installs them)\n",
                script.dir.c_str());
    return kSkippedStatus;
  }
  if (!testing_support::testDbServer()) {
    std::printf("SKIPPED: %s\n", testing_support::kNoTestDbReason);
    return kSkippedStatus;
  }
  std::string whyNot;
  std::unique_ptr<LiveService> service = LiveService::start(whyNot);
  if (!service) {
    std::printf("FAILED: %s\n", whyNot.c_str());
    return 1;
  }
  std::vector<std::string> argv = {script.node};
  for (std::string& a : script.arguments(*service)) argv.push_back(std::move(a));
  testing_support::ProcessResult r = testing_support::runProcess(argv, "", script.dir);
  std::printf("%s", r.output.c_str());
  if (r.status != 0) std::printf("service log:\n%s", service->log().c_str());
  return r.status == 0 ? 0 : 1;
}

}  // namespace harness
