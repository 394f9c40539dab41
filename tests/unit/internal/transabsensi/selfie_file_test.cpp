// Selfie names and storage: names from one clock reading, staff numbers that cannot be
// file names, folder creation and the all-or-nothing file write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/transabsensi/selfie_file.h"
#include "tests/support/local_time.h"
#include "tests/support/temp_folder.h"

namespace {

using internal_test::entriesOf;
using internal_test::modeOf;
using internal_test::readFile;
using internal_test::ScopedUmask;
using internal_test::TempFolder;
using transabsensi::SelfieNames;

using testing_support::localTime;

TEST(TransAbsensiSelfieFile, NamesFromOneClockReading) {
  struct Case {
    std::tm local;
    std::string staffNumber, document;
    SelfieNames names;
  };
  const Case cases[] = {
      {localTime(2024, 1, 20, 14, 3, 9), "ab12", "/srv/docs/",
       {"14:03:09", "clockin_ab12_2024-01-20_14_03_09.jpg", "202401",
        "/srv/docs/selfie_attachment/202401/", "selfie_attachment/202401/clockin_ab12_2024-01-20_14_03_09.jpg"}},
      {localTime(2023, 12, 31, 23, 59, 59), "x", "docs/",
       {"23:59:59", "clockin_x_2023-12-31_23_59_59.jpg", "202312", "docs/selfie_attachment/202312/",
        "selfie_attachment/202312/clockin_x_2023-12-31_23_59_59.jpg"}},
      {localTime(2025, 3, 1, 0, 0, 0), "ä-7", "",  // the document value is a plain prefix
       {"00:00:00", "clockin_ä-7_2025-03-01_00_00_00.jpg", "202503", "selfie_attachment/202503/",
        "selfie_attachment/202503/clockin_ä-7_2025-03-01_00_00_00.jpg"}},
      {localTime(987, 6, 5, 4, 3, 2), "n", "/d",  // no separator added after the prefix
       {"04:03:02", "clockin_n_0987-06-05_04_03_02.jpg", "098706", "/dselfie_attachment/098706/",
        "selfie_attachment/098706/clockin_n_0987-06-05_04_03_02.jpg"}},
  };
  for (const Case& c : cases) {
    const SelfieNames got = transabsensi::selfieNames(c.local, c.staffNumber, c.document);
    EXPECT_EQ(got.clockTime, c.names.clockTime);
    EXPECT_EQ(got.fileName, c.names.fileName);
    EXPECT_EQ(got.month, c.names.month);
    EXPECT_EQ(got.folder, c.names.folder);
    EXPECT_EQ(got.photoPath, c.names.photoPath);
  }
}

TEST(TransAbsensiSelfieFile, StaffNumbersUsableInFileNames) {
  struct Case {
    std::string staffNumber;
    bool usable;
  };
  const Case cases[] = {
      {"ab12", true},        {"a.b", true},          {"...", true},     {"-", true},
      {"nip 7", true},       {"ü", true},            {"", false},       {".", false},
      {"..", false},         {"../etc", false},      {"a/b", false},    {"/", false},
      {"a\\b", false},       {"..\\x", false},       {std::string("a\0b", 3), false},
      {std::string(1, '\0'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transabsensi::usableInFileName(c.staffNumber), c.usable) << c.staffNumber;
  }
}

TEST(TransAbsensiSelfieFile, CreatesMissingFoldersWithTheirMode) {
  TempFolder tmp;
  ScopedUmask noMask(0);  // so that the mode asked for is the mode set
  const std::string folder = tmp.at("docs/selfie_attachment/202401/");
  ASSERT_TRUE(transabsensi::createFolders(folder).ok());
  for (const char* made : {"docs", "docs/selfie_attachment", "docs/selfie_attachment/202401"}) {
    EXPECT_EQ(modeOf(tmp.at(made)), 0755) << made;
  }
  // Existing folders are fine, and a double separator does no harm.
  EXPECT_TRUE(transabsensi::createFolders(folder).ok());
  EXPECT_TRUE(transabsensi::createFolders(tmp.at("docs//selfie_attachment/202402")).ok());
  EXPECT_EQ(modeOf(tmp.at("docs/selfie_attachment/202402")), 0755);
}

TEST(TransAbsensiSelfieFile, ConcurrentFolderCreationSucceedsForAll) {
  TempFolder tmp;
  const std::string folder = tmp.at("a/b/c/d/e/");
  std::vector<std::thread> threads;
  std::vector<std::string> errors(8);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    threads.emplace_back([&, i] { errors[i] = transabsensi::createFolders(folder).message(); });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(TransAbsensiSelfieFile, FolderCreationErrorsNameTheFolder) {
  TempFolder tmp;
  const std::string file = tmp.write("plain", "x");
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {file + "/sub/", "mkdir " + file + "/sub: Not a directory"},
      {file, "mkdir " + file + ": File exists"},
  };
  for (const Case& c : cases) EXPECT_EQ(transabsensi::createFolders(c.path).message(), c.error);
}

TEST(TransAbsensiSelfieFile, WritesTheWholeFileWithItsMode) {
  TempFolder tmp;
  ScopedUmask noMask(0);
  const std::string folder = tmp.path() + "/";
  const std::string bytes("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
  ASSERT_TRUE(transabsensi::writeFileDurably(folder, "a.jpg", bytes).ok());
  EXPECT_EQ(readFile(folder + "a.jpg"), bytes);
  EXPECT_EQ(modeOf(folder + "a.jpg"), 0644);
  // A second write of the same name replaces the file; an empty write gives an empty file.
  ASSERT_TRUE(transabsensi::writeFileDurably(folder, "a.jpg", "second").ok());
  EXPECT_EQ(readFile(folder + "a.jpg"), "second");
  ASSERT_TRUE(transabsensi::writeFileDurably(folder, "empty.jpg", "").ok());
  EXPECT_EQ(readFile(folder + "empty.jpg"), "");
  EXPECT_EQ(entriesOf(tmp.path()), (std::set<std::string>{"a.jpg", "empty.jpg"}));
}

TEST(TransAbsensiSelfieFile, ConcurrentWritersOfOneNameLeaveOneWholeFile) {
  TempFolder tmp;
  const std::string folder = tmp.path() + "/";
  std::vector<std::string> contents;
  for (char c = 'a'; c < 'a' + 8; ++c) contents.emplace_back(256 * 1024, c);
  std::vector<std::thread> threads;
  for (const std::string& content : contents) {
    threads.emplace_back([&] { EXPECT_TRUE(transabsensi::writeFileDurably(folder, "same.jpg", content).ok()); });
  }
  for (std::thread& t : threads) t.join();
  const std::string stored = readFile(folder + "same.jpg");
  EXPECT_NE(std::find(contents.begin(), contents.end(), stored), contents.end())
      << "the stored file mixes several writes";
  EXPECT_EQ(entriesOf(tmp.path()), (std::set<std::string>{"same.jpg"}));
}

TEST(TransAbsensiSelfieFile, FailedWritesLeaveNothing) {
  TempFolder tmp;
  const std::string missing = tmp.at("missing/");
  EXPECT_EQ(transabsensi::writeFileDurably(missing, "a.jpg", "x").message(),
            "open " + missing + "a.jpg: No such file or directory");
  const std::string file = tmp.write("file", "x");
  EXPECT_EQ(transabsensi::writeFileDurably(file + "/", "a.jpg", "x").message(),
            "open " + file + "/a.jpg: Not a directory");
  // The target name taken by a folder: the rename fails and the temporary file goes.
  std::filesystem::create_directory(tmp.at("taken.jpg"));
  EXPECT_EQ(transabsensi::writeFileDurably(tmp.path() + "/", "taken.jpg", "x").message(),
            "rename " + tmp.at("taken.jpg") + ": Is a directory");
  EXPECT_EQ(entriesOf(tmp.path()), (std::set<std::string>{"file", "taken.jpg"}));
}

// Runs in a child process: with a file-size limit the write itself fails, as on a full disk.
// Exits 0 when the error is the expected one.
[[noreturn]] void writeBeyondTheSizeLimit(const std::string& folder) {
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit {};
  limit.rlim_cur = limit.rlim_max = 4096;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
  const std::string got =
      transabsensi::writeFileDurably(folder, "big.jpg", std::string(64 * 1024, 'x')).message();
  const std::string want = "write " + folder + "big.jpg: File too large";
  if (got != want) {
    std::cerr << "got [" << got << "]\n";
    std::_Exit(1);
  }
  std::_Exit(0);
}

TEST(TransAbsensiSelfieFile, WriteFailureIsReportedAndLeavesNoFile) {
  TempFolder tmp;
  const std::string folder = tmp.path() + "/";
  EXPECT_EXIT(writeBeyondTheSizeLimit(folder), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(entriesOf(tmp.path()), std::set<std::string>{});
}

}  // namespace
