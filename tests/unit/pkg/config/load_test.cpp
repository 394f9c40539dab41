// Start-up loading through the process-wide handle. Data is set once per process, so
// the whole sequence is one test.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/config/config.h"
#include "tests/unit/pkg/config/fixtures.h"

namespace config {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::LogCapture;
using testing::TempFolder;
using testing::writeFile;

// Leaves exactly one descriptor free: reading the file takes it and gives it back, and
// the watch machinery then cannot get both of the descriptors it needs.
void leaveOneDescriptorFree() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 64;
  setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> taken;
  for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
  ::close(taken.back());
}

TEST(ConfigLoadDeathTest, WatchThatCannotBeCreatedExitsWithStatusOneAndNoLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' own checks need descriptors, and report when they get none.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  TempFolder dir;
  writeFile(dir / "config.yaml", "secretkey: s\n");
  EXPECT_EXIT(
      {
        fs::current_path(dir.path());
        leaveOneDescriptorFree();
        Load();
        std::exit(Data != nullptr ? 3 : 4);  // not reached when Load exits
      },
      ::testing::ExitedWithCode(1), ::testing::IsEmpty());
}

TEST(ConfigLoad, FromTheWorkingDirectory) {
  fs::path saved = fs::current_path();
  TempFolder dir;
  fs::current_path(dir.path());
  LogCapture log;

  // No file, then an invalid one: Data stays absent and nothing is logged.
  Load();
  EXPECT_EQ(Data, nullptr);
  writeFile(dir / "config.yml", "secretkey: [unclosed\n");
  Load();
  EXPECT_EQ(Data, nullptr);
  EXPECT_TRUE(log.entries().empty());

  // A valid file: Data is set and reads the file.
  writeFile(dir / "config.yml", "secretkey: first\nDBport: 3306\ntokenExpiration: \"60.0\"\n");
  Load();
  ASSERT_NE(Data, nullptr);
  const configReader* first = Data;
  EXPECT_EQ(Data->Get("secretkey"), "first");
  EXPECT_EQ(Data->Get("DBport"), "3306");
  EXPECT_EQ(Data->GetInt("tokenExpiration"), 60);

  // The watch is in place when Load returns: an immediate write is seen.
  writeFile(dir / "config.yml", "secretkey: second\n");
  std::string line = "config file changed " + (dir / "config.yml").string();
  EXPECT_TRUE(eventually([&] { return Data->Get("secretkey") == "second"; }));
  EXPECT_TRUE(eventually([&] { return log.count(line) >= 1; }));

  // A second Load changes nothing: Data is set once.
  writeFile(dir / "config.yaml", "secretkey: other file\n");
  Load();
  EXPECT_EQ(Data, first);

  fs::current_path(saved);
}

}  // namespace
}  // namespace config
