// Temporary folders and requests for the file-serving tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "pkg/web/request.h"
#include "support/response_recorder.h"
#include "support/run_awaitable.h"
#include "support/temp_folder.h"

namespace files_test {

// A fresh folder (tests/support/temp_folder.h) with files of given modification times,
// removed with the fixture.
class TempFolder {
 public:
  TempFolder() : root_(folder_.path()) {}

  const std::filesystem::path& root() const { return root_; }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  // Writes `contents` to `relative` (creating folders) and sets its modification time.
  std::string write(const std::string& relative, const std::string& contents,
                    std::int64_t mtime = 1700000000) const {
    const std::filesystem::path p = root_ / relative;
    std::filesystem::create_directories(p.parent_path());
    {
      std::ofstream out(p, std::ios::binary);
      out << contents;
    }
    setMtime(p.string(), mtime);
    return p.string();
  }

  std::string mkdir(const std::string& relative) const {
    std::filesystem::create_directories(root_ / relative);
    return path(relative);
  }

  static void setMtime(const std::string& path, std::int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = 250000000;  // sub-second parts are ignored by the comparisons
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

 private:
  internal_test::TempFolder folder_;  // makes and removes the folder
  std::filesystem::path root_;
};

// Bytes 0, 1, ..., 255, 0, 1, ... so that any slice shows where it came from.
inline std::string patternBytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

inline web::Request makeRequest(const std::string& method, const std::string& target,
                                std::vector<std::pair<std::string, std::string>> headers = {}) {
  web::Request r;
  r.method = method;
  r.target = target;
  EXPECT_TRUE(web::parseTarget(target, r)) << target;
  for (const auto& [k, v] : headers) r.headers.add(k, v);
  return r;
}

// Expects `check` to hold for a user who cannot read every file: this process when it does
// not run as root, else a child process that gives root up first (root reads any file).
template <class Check>
void expectWithoutRoot(Check check) {
  if (::geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
          std::cerr << "cannot drop root\n";
          std::_Exit(2);
        }
        std::_Exit(check() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace files_test
