// The source tree's files for the tests that read them (the schema sources, the introspection
// query of tests/data): the tree is ATTENDANCE_SOURCE_DIR when set (ctest sets it), else the
// one the test was built from.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#ifndef ATTENDANCE_SOURCE_DIR_DEFAULT
#error "ATTENDANCE_SOURCE_DIR_DEFAULT names the source tree (attendance_test defines it)"
#endif

namespace testing_support {

inline std::string sourceTree() {
  const char* dir = std::getenv("ATTENDANCE_SOURCE_DIR");
  return dir != nullptr && *dir != '\0' ? dir : ATTENDANCE_SOURCE_DIR_DEFAULT;
}

// The whole file at `path`; fails the test (and gives "") when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace testing_support
