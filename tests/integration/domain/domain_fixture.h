// A fresh attendance database with the sample rows, a pool on it, a settings map with a
// key file and a document folder, a fixed clock, and a capture of the log.
#pragma once

#include "pkg/text/ascii.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/staff/staff.h"
#include "internal/transabsensi/transabsensi.h"
#include "pkg/database/pool.h"
#include "pkg/jwt/jwt.h"
#include "pkg/log/log.h"
#include "tests/support/database_fixture.h"
#include "tests/support/local_time.h"
#include "tests/support/temp_folder.h"

namespace domain_test {

// Captures log entries for its lifetime. Each entry must start with the date and time
// prefix, which is cut off: `lines()` holds the messages as written, with the final line
// feed the logger guarantees.
using LogCapture = testing_support::LogCapture;

// The entries as the log holds them: each message with one line feed at its end.
inline std::vector<std::string> entries(std::initializer_list<std::string> messages) {
  std::vector<std::string> out;
  for (const std::string& m : messages) out.push_back(m.ends_with('\n') ? m : m + "\n");
  return out;
}

// A statement as LogSQL writes it without arguments: the placeholders vanish.
inline std::string loggedSql(std::string_view query) {
  std::string out;
  for (char c : query) {
    if (c != '?') out.push_back(c);
  }
  return out;
}

// A key file that passes login's check: its body is no real key, which does not matter.
inline constexpr const char* kRsaKeyFile =
    "development key\n-----BEGIN RSA PRIVATE KEY-----\nbm90IGEgcmVhbCBrZXk=\n"
    "-----END RSA PRIVATE KEY-----\n";

using testing_support::localTime;

class DomainTest : public testing_support::DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    text["privatekey"] = tmp.write("keys/dev.pem", kRsaKeyFile);
    text["secretkey"] = "domain-test-secret";
    text["document"] = tmp.path() + "/docs/";
    ints["tokenexpiration"] = 60;
  }
  // Runs SQL in the test database and fails the test when it does not succeed.
  void sql(std::string_view statements) {
    errors::Error err = db().run(statements);
    ASSERT_TRUE(err.ok()) << err.message();
  }
  // The first row's only column as text ("NULL" for NULL), through the pool.
  std::string value(std::string_view query) {
    std::optional<std::string> v;
    errors::Error err = pool().queryRow(query).scan(&v);
    EXPECT_TRUE(err.ok()) << query << ": " << err.message();
    return v.value_or("NULL");
  }
  std::string transactionCount() { return value("SELECT COUNT(*) FROM t_transaction"); }

  jwt::Environment tokenEnvironment() {
    return jwt::Environment{
        [this](std::string_view key) { return lookup(key); },
        [this](std::string_view key) -> std::int64_t {
          auto it = ints.find(text::asciiLowered(key));
          return it == ints.end() ? 0 : it->second;
        },
        [this] { return now; },
    };
  }
  staff::Environment staffEnvironment(database::Pool* pool = nullptr) {
    return staff::Environment{[this](std::string_view key) { return lookup(key); },
                              pool != nullptr ? pool : &this->pool(), tokenEnvironment()};
  }
  transabsensi::Environment attendanceEnvironment(database::Pool* pool = nullptr) {
    return transabsensi::Environment{[this](std::string_view key) { return lookup(key); },
                                     pool != nullptr ? pool : &this->pool(),
                                     [this] {
                                       ++clockReads;
                                       return clock;
                                     }};
  }

  internal_test::TempFolder tmp;
  LogCapture log;
  // Configuration keys (lower case) and the clocks.
  std::map<std::string, std::string, std::less<>> text;
  std::map<std::string, std::int64_t, std::less<>> ints;
  std::chrono::system_clock::time_point now{std::chrono::seconds(1705734189)};
  std::tm clock = localTime(2024, 1, 20, 14, 3, 9);
  // Atomic: concurrent clock-ins read the clock from several threads at once.
  std::atomic<int> clockReads{0};

 private:
  std::string lookup(std::string_view key) {
    auto it = text.find(text::asciiLowered(key));
    return it == text.end() ? std::string() : it->second;
  }

};

}  // namespace domain_test
