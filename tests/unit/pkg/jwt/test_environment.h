// Fixtures shared by the token and middleware tests: a settings map with a fixed clock
// in place of the configuration, and a capture of log entries.
#pragma once

#include "support/log_capture.h"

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
using LogCapture = testing_support::LogCapture;

}  // namespace jwt_test
