// Captures the process-wide log for the lifetime of the object, for tests that check
// which entries were written.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/log/log.h"

namespace testing_support {

class LogCapture {
 public:
  LogCapture() {
    previous_ = logging::setWriter([this](std::string_view entry) {
      static const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
      std::string whole(entry);
      if (!std::regex_search(whole, kPrefix)) ADD_FAILURE() << "log entry without its prefix: " << whole;
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(whole));
    });
  }
  ~LogCapture() { logging::setWriter(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The entries as written: prefix, message, line feed.
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  // The entries without their "YYYY/MM/DD HH:MM:SS " prefix (each still ends in a line feed).
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const std::string& e : entries()) out.push_back(e.size() >= kPrefixLength ? e.substr(kPrefixLength) : e);
    return out;
  }

  // Everything written, in one text.
  std::string text() const {
    std::string out;
    for (const std::string& e : entries()) out += e;
    return out;
  }

  // How many entries hold exactly `message` after their prefix.
  std::size_t count(std::string_view message) const {
    std::size_t n = 0;
    for (const std::string& line : lines()) {
      if (line == std::string(message) + "\n") ++n;
    }
    return n;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  static constexpr std::size_t kPrefixLength = 20;
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
  logging::Writer previous_;
};

}  // namespace testing_support
