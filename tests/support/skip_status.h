// The exit status of a test program that cannot run here (a tool or package missing).
//
// CTest counts status 77 as skipped. A CI run sets CI=true: there a skip is a failure,
// so that a run whose browser or npm packages could not be installed is not green.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace testing_support {

// The status CTest counts as a skip (SKIP_RETURN_CODE of these tests).
inline constexpr int kSkipExitStatus = 77;

// Whether this run is a CI run, in which nothing may be skipped.
inline bool skipsFail() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Prints why the test cannot run and gives the status to exit with: kSkipExitStatus, or
// 1 under CI=true.
inline int skippedStatus(std::string_view why) {
  if (skipsFail()) {
    std::printf("FAILED: %.*s (CI=true: a test that cannot run fails)\n",
                static_cast<int>(why.size()), why.data());
    std::fflush(stdout);
    return 1;
  }
  std::printf("SKIPPED: %.*s\n", static_cast<int>(why.size()), why.data());
  std::fflush(stdout);
  return kSkipExitStatus;
}

}  // namespace testing_support
