// Fixtures shared by the token and middleware tests: a settings map with a fixed clock
// in place of the configuration, and a capture of log entries.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/jwt/jwt.h"
#include "pkg/log/log.h"

namespace jwt_test {

// Settings and a clock that a test controls. Counts the reads of each key, so tests can
// tell that a value is read at each use.
class FakeEnvironment {
 public:
  std::map<std::string, std::string, std::less<>> text;
  std::map<std::string, std::int64_t, std::less<>> ints;
  std::chrono::system_clock::time_point now{std::chrono::seconds(1700000000)};
  std::map<std::string, int, std::less<>> reads;

  void setNowSeconds(std::int64_t seconds, std::chrono::milliseconds extra = {}) {
    now = std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) + extra;
  }

  jwt::Environment env() {
    return jwt::Environment{
        [this](std::string_view key) {
          ++reads[std::string(key)];
          auto it = text.find(key);
          return it == text.end() ? std::string() : it->second;
        },
        [this](std::string_view key) -> std::int64_t {
          ++reads[std::string(key)];
          auto it = ints.find(key);
          return it == ints.end() ? 0 : it->second;
        },
        [this] { return now; },
    };
  }
};

// Captures log entries for its lifetime. Each entry is checked for the date and time
// prefix, which is then cut off, so `lines` holds the messages as written.
class LogCapture {
 public:
  LogCapture() {
    previous_ = logging::setWriter([this](std::string_view entry) {
      std::lock_guard lock(mutex_);
      static const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
      std::string whole(entry);
      EXPECT_TRUE(std::regex_search(whole, kPrefix)) << whole;
      lines_.push_back(whole.size() >= 20 ? whole.substr(20) : whole);
    });
  }
  ~LogCapture() { logging::setWriter(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  logging::Writer previous_;
};

}  // namespace jwt_test
