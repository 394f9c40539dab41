#include "pkg/config/watcher.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/config/config.h"
#include "pkg/config/store.h"
#include "tests/unit/pkg/config/fixtures.h"

namespace config {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::LogCapture;
using testing::replaceFile;
using testing::TempFolder;
using testing::writeFile;

class ConfigWatcher : public ::testing::Test {
 protected:
  // Loads `text` as config.yaml and starts watching it with the start-up callback.
  void start(const std::string& text) {
    writeFile(file_, text);
    ASSERT_FALSE(store_.load(dir_.path()));
    auto started = Watcher::start(store_, logFileChanged);
    ASSERT_FALSE(started.err) << started.err.text();
    watcher_ = std::move(started.value);
  }
  std::string changedLine(const fs::path& path) const { return "config file changed " + path.string(); }

  TempFolder dir_;
  fs::path file_ = dir_ / "config.yaml";
  LogCapture log_;
  Store store_;
  configReader reader_{store_, nullptr};
  std::unique_ptr<Watcher> watcher_;
};

TEST_F(ConfigWatcher, EachWriteReloadsAndLogsTheAbsolutePath) {
  start("secretkey: one\n");
  struct Step {
    const char* how;
    const char* text;
    const char* want;
  };
  const Step steps[] = {
      {"write", "secretkey: two\n", "two"},
      {"write", "secretkey: three\ntokenExpiration: 5\n", "three"},
      {"rename", "secretkey: four\n", "four"},
      {"write", "secretkey: a much longer value than before, to grow the file\n",
       "a much longer value than before, to grow the file"},
  };
  for (const Step& s : steps) {
    size_t before = log_.count(changedLine(file_));
    if (std::string(s.how) == "write") {
      writeFile(file_, s.text);
    } else {
      replaceFile(file_, s.text);
    }
    // Without waiting on the watcher: the next read after the reload sees the value.
    EXPECT_TRUE(eventually([&] { return reader_.Get("secretkey") == s.want; })) << s.how << " " << s.want;
    EXPECT_TRUE(eventually([&] { return log_.count(changedLine(file_)) > before; })) << s.want;
    // Once every event of the edit is handled, the edit's contents are in place.
    watcher_->sync();
    EXPECT_EQ(reader_.Get("secretkey"), s.want);
  }
  EXPECT_TRUE(watcher_->watching());

  // The log entries are whole lines in the standard format.
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} config file changed (.*)\n)");
  std::vector<std::string> entries = log_.entries();
  ASSERT_FALSE(entries.empty());
  for (const std::string& e : entries) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(e, m, line)) << e;
    EXPECT_EQ(m[1], file_.string());
  }
}

TEST_F(ConfigWatcher, InvalidContentsKeepTheOldValuesAndStillLog) {
  start("secretkey: kept\ntokenExpiration: 60\n");
  const char* broken[] = {"secretkey: [unclosed\n", "- now a list\n", "just text\n", "secretkey: a\nsecretkey: b\n"};
  for (const char* text : broken) {
    for (bool rename : {false, true}) {
      size_t before = log_.count(changedLine(file_));
      if (rename) {
        replaceFile(file_, text);
      } else {
        writeFile(file_, text);
      }
      watcher_->sync();
      EXPECT_GT(log_.count(changedLine(file_)), before) << text;
      EXPECT_EQ(reader_.Get("secretkey"), "kept") << text;
      EXPECT_EQ(reader_.GetInt("tokenExpiration"), 60) << text;
    }
  }
  // A valid file afterwards is taken again.
  writeFile(file_, "secretkey: back\n");
  watcher_->sync();
  EXPECT_EQ(reader_.Get("secretkey"), "back");
  EXPECT_EQ(reader_.GetInt("tokenExpiration"), 0);
}

TEST_F(ConfigWatcher, OtherFilesInTheFolderAreIgnored) {
  start("secretkey: one\n");
  writeFile(dir_ / "config.yml", "secretkey: other\n");
  writeFile(dir_ / "notes.txt", "x");
  fs::create_directory(dir_ / "sub");
  writeFile(dir_ / "sub" / "config.yaml", "secretkey: nested\n");
  fs::remove(dir_ / "notes.txt");
  watcher_->sync();
  EXPECT_TRUE(log_.entries().empty());
  EXPECT_EQ(reader_.Get("secretkey"), "one");
  EXPECT_TRUE(watcher_->watching());
}

TEST_F(ConfigWatcher, AWriteCountsWhenTheWriterClosesTheFile) {
  start("secretkey: one\n");
  {
    std::ofstream out(file_, std::ios::trunc);
    out << "secretkey: two\n" << std::flush;
    watcher_->sync();
    // Still open: the file may be half written, so the old contents stay.
    EXPECT_EQ(reader_.Get("secretkey"), "one");
    EXPECT_TRUE(log_.entries().empty());
  }
  watcher_->sync();
  EXPECT_EQ(reader_.Get("secretkey"), "two");
  EXPECT_EQ(log_.count(changedLine(file_)), 1u);
}

TEST_F(ConfigWatcher, RemovalEndsWatchingForGood) {
  struct Case {
    const char* name;
    void (*remove)(const fs::path& file);
  };
  const Case cases[] = {
      {"delete", [](const fs::path& f) { fs::remove(f); }},
      {"rename away", [](const fs::path& f) { fs::rename(f, fs::path(f) += ".old"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watcher_.reset();
    fs::remove(dir_ / "config.yaml.old");
    start("secretkey: last\n");
    c.remove(file_);
    watcher_->sync();
    EXPECT_FALSE(watcher_->watching());
    size_t lines = log_.entries().size();

    // Neither a re-creation nor a later edit is seen; the values last loaded stay.
    writeFile(file_, "secretkey: recreated\n");
    writeFile(file_, "secretkey: edited\n");
    watcher_->sync();  // returns at once: nothing is watching any more
    EXPECT_EQ(reader_.Get("secretkey"), "last");
    EXPECT_EQ(log_.entries().size(), lines);
  }
}

TEST_F(ConfigWatcher, RemovingTheFolderEndsWatching) {
  TempFolder parent;
  fs::path folder = parent / "conf";
  fs::create_directory(folder);
  writeFile(folder / "config.yaml", "secretkey: one\n");
  Store store;
  ASSERT_FALSE(store.load(folder));
  auto started = Watcher::start(store, logFileChanged);
  ASSERT_FALSE(started.err);
  fs::remove_all(folder);
  EXPECT_TRUE(eventually([&] { return !started.value->watching(); }));
  EXPECT_EQ(configReader(store, nullptr).Get("secretkey"), "one");
}

// The layout of a mounted configuration volume: config.yaml -> ..data/config.yaml,
// ..data -> ..v1. An update writes ..v2 and swaps the ..data link by a rename, so no
// event ever concerns config.yaml itself.
TEST_F(ConfigWatcher, SwappedLinkTargetIsPickedUp) {
  fs::create_directory(dir_ / "..v1");
  writeFile(dir_ / "..v1" / "config.yaml", "secretkey: v1\n");
  fs::create_directory_symlink("..v1", dir_ / "..data");
  fs::create_symlink("..data/config.yaml", file_);
  ASSERT_FALSE(store_.load(dir_.path()));
  auto started = Watcher::start(store_, logFileChanged);
  ASSERT_FALSE(started.err);
  watcher_ = std::move(started.value);
  EXPECT_EQ(reader_.Get("secretkey"), "v1");

  for (const char* version : {"v2", "v3"}) {
    SCOPED_TRACE(version);
    size_t before = log_.entries().size();
    fs::path next = dir_ / (std::string("..") + version);
    fs::create_directory(next);
    writeFile(next / "config.yaml", std::string("secretkey: ") + version + "\n");
    fs::create_directory_symlink(next.filename(), dir_ / "..data_tmp");
    fs::rename(dir_ / "..data_tmp", dir_ / "..data");
    watcher_->sync();
    EXPECT_EQ(reader_.Get("secretkey"), version);
    // One reload per swap: the first event handled after the link changed triggers it,
    // and its line names that event's entry of the folder. Which entry that is depends
    // on how far the watcher was behind.
    std::vector<std::string> entries = log_.entries();
    ASSERT_EQ(entries.size(), before + 1);
    const std::string last = entries.back();
    bool named = false;
    for (const fs::path& p : {next, dir_ / "..data_tmp", dir_ / "..data"}) {
      std::string tail = changedLine(p) + "\n";
      named = named || (last.size() > tail.size() && last.compare(last.size() - tail.size(), tail.size(), tail) == 0);
    }
    EXPECT_TRUE(named) << last;
  }
  EXPECT_EQ(log_.count(changedLine(file_)), 0u);
  EXPECT_TRUE(watcher_->watching());
}

TEST_F(ConfigWatcher, StopEndsWatching) {
  start("secretkey: one\n");
  watcher_->stop();
  EXPECT_TRUE(eventually([&] { return !watcher_->watching(); }));
  writeFile(file_, "secretkey: two\n");
  watcher_->sync();
  EXPECT_EQ(reader_.Get("secretkey"), "one");
  EXPECT_TRUE(log_.entries().empty());
}

TEST(ConfigWatcherStart, NeedsAStoreLoadedFromAFile) {
  Store store;
  auto started = Watcher::start(store, logFileChanged);
  EXPECT_TRUE(started.err);
  EXPECT_EQ(started.value, nullptr);
}

// Readers racing with reloads see whole maps only: both keys always agree, and a
// truncating rewrite never shows up as an empty configuration.
TEST_F(ConfigWatcher, ReadersNeverSeeAMixture) {
  start("a: x\nb: x\n");
  std::atomic<bool> done{false};
  std::atomic<long> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto snap = store_.snapshot();
        auto a = snap->find("a");
        auto b = snap->find("b");
        if (a == snap->end() || b == snap->end() || !(a->second == b->second)) ++bad;
        std::string one = reader_.Get("a");
        if (one != "x" && one != "y") ++bad;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    writeFile(file_, i % 2 == 0 ? "a: y\nb: y\n" : "a: x\nb: x\n");
    if (i % 20 == 0) watcher_->sync();
  }
  watcher_->sync();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(reader_.Get("a"), "x");
}

}  // namespace
}  // namespace config
