// The common part of the programs that run a node script against the real service: the
// checks that make the test count as skipped, the service over a fresh database, node, and
// the service's log when node fails.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "integration/harness/live_service.h"
#include "support/skip_status.h"

namespace harness {

// The exit status that makes CTest count a test as skipped.
inline constexpr int kSkippedStatus = testing_support::kSkipExitStatus;

struct NodeScript {
  std::string node;            // the node binary, or CMake's NOTFOUND
  std::string dir;             // the script's folder, holding its node_modules
  std::string package;         // an npm package the script needs, under node_modules
  std::string purpose;         // what needs node, for the skip message
  // The script and its arguments, once the service is up.
  std::function<std::vector<std::string>(const LiveService&)> arguments;
};

// Prints why and gives kSkippedStatus (1 under CI=true) when node, the package or the database server is
// missing; else starts the service, runs node in `dir`, prints its output (and the service's
// log when node failed) and gives 0 when node succeeded, 1 otherwise.
int runNodeScript(const NodeScript& script);

}  // namespace harness
