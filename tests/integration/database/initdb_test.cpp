// InitDB as a process start-up sees it: the probe program loads a configuration file from
// its working directory and calls InitDB.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/database_fixture.h"

namespace {

namespace fs = std::filesystem;

// A temporary working directory holding config.yaml.
class ConfigFolder {
 public:
  // mkdtemp() writes the final name over the X's, so the pattern is a writable array and not a
  // literal. The stream is a temporary: config.yaml is closed when its statement ends, before a
  // probe can read it.
  explicit ConfigFolder(const std::string& yaml) {
    char pattern[] = "/tmp/initdb-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
    std::ofstream(path_ + "/config.yaml") << yaml;
  }
  ~ConfigFolder() {
    // With an error_code, remove_all() reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Values go between the quotes unescaped, so none may contain a double quote or a backslash.
std::string configYaml(const std::string& user, const std::string& password, const std::string& host,
                       const std::string& port, const std::string& name) {
  return fmt::format("DBuser: \"{}\"\nDBpass: \"{}\"\nDBhost: \"{}\"\nDBport: \"{}\"\nDBname: \"{}\"\n", user,
                     password, host, port, name);
}

// The probe's environment: no DB* overrides from outside the test.
std::vector<std::string> cleanEnv(std::vector<std::string> extra = {}) {
  for (const char* key : {"DBUSER=", "DBPASS=", "DBHOST=", "DBPORT=", "DBNAME="}) extra.push_back(key);
  return extra;
}

// Overrides replace the entry of the same name: "DBPORT=3307" yields the name "DBPORT=" and takes
// that entry's place. A name outside cleanEnv()'s list is dropped. Each override needs its '=',
// since without one the name is empty and matches every entry.
testing_support::ProcessResult runProbe(const ConfigFolder& folder, std::vector<std::string> env = {}) {
  std::vector<std::string> merged = cleanEnv();
  for (auto& e : env) {
    std::string name = e.substr(0, e.find('=') + 1);
    for (auto& m : merged)
      if (m.rfind(name, 0) == 0) m = e;
  }
  return testing_support::runProcess({INITDB_PROBE_PATH}, "", folder.path(), merged);
}

// The output must be exactly one log line: prefix, then the message.
void expectOneLogLine(const std::string& output, const std::regex& message) {
  // regex_match() must cover the whole output, so a second line or a missing final newline fails.
  // A failed ASSERT leaves only this function; the calling test goes on.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(output, m, std::regex(R"((\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) ([^\n]*)\n)")))
      << output;
  EXPECT_TRUE(std::regex_match(m[2].str(), message)) << m[2].str();
}

TEST(IntegrationDatabaseInitDB, ClosedPortLogsTheConnectionErrorAndExitsWith2) {
  unsigned port = testing_support::freePort();
  ConfigFolder folder(configYaml("app", "apppw", "127.0.0.1", std::to_string(port), "absensi"));
  auto r = runProbe(folder);
  EXPECT_EQ(r.status, 2) << r.output;
  expectOneLogLine(r.output, std::regex(R"(Can't connect to server on '127\.0\.0\.1' \(\d+\))"));
}

// The port has a letter o among its digits. Since one log line is allowed, the expected message
// also rules out a connection error beside it.
TEST(IntegrationDatabaseInitDB, PortThatIsNotANumberIsRejectedBeforeConnecting) {
  ConfigFolder folder(configYaml("app", "apppw", "127.0.0.1", "33o6", "absensi"));
  auto r = runProbe(folder);
  EXPECT_EQ(r.status, 2) << r.output;
  expectOneLogLine(r.output,
                   std::regex(R"(invalid data source name: port "33o6" is not a number from 1 to 65535)"));
}

class IntegrationDatabaseInitDBServer : public testing_support::DatabaseFixture {
 protected:
  std::string port() const { return std::to_string(server().port); }
};

// The host part of the pattern is open because the server names the client as it sees it. The last
// check searches the whole output, not just the matched message.
TEST_F(IntegrationDatabaseInitDBServer, WrongPasswordLogsAccessDeniedWithoutThePassword) {
  ConfigFolder folder(configYaml("app", "not-the-password-42", "127.0.0.1", port(), db().name()));
  auto r = runProbe(folder);
  EXPECT_EQ(r.status, 2) << r.output;
  expectOneLogLine(r.output, std::regex(R"(Access denied for user 'app'@'[^']+' \(using password: YES\))"));
  EXPECT_EQ(r.output.find("not-the-password-42"), std::string::npos);
}

// The database name becomes part of the regex unescaped, so it must hold no special characters.
TEST_F(IntegrationDatabaseInitDBServer, UnknownDatabaseLogsTheServerErrorAndExitsWith2) {
  ConfigFolder folder(configYaml("app", "apppw", "127.0.0.1", port(), db().name() + "_missing"));
  auto r = runProbe(folder);
  EXPECT_EQ(r.status, 2) << r.output;
  expectOneLogLine(r.output, std::regex("Unknown database '" + db().name() + "_missing'"));
}

// The probe prints what SELECT DATABASE() returns, so the name is the server's answer and not an
// echo of the file. Comparing the entire output leaves no room for a log line.
TEST_F(IntegrationDatabaseInitDBServer, ReachableDatabaseSetsTheHandleAndLogsNothing) {
  ConfigFolder folder(configYaml("app", "apppw", "127.0.0.1", port(), db().name()));
  auto r = runProbe(folder);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "connected to " + db().name() + "\n");
}

TEST_F(IntegrationDatabaseInitDBServer, KeysComeThroughTheConfigurationWithEnvironmentOverrides) {
  // The file names a closed port and another database; the environment corrects both.
  ConfigFolder folder(configYaml("app", "apppw", "127.0.0.1", std::to_string(testing_support::freePort()),
                                 "elsewhere"));
  // Only these two entries are replaced, so the user, password and host still have to come from
  // the file.
  auto r = runProbe(folder, {"DBPORT=" + port(), "DBNAME=" + db().name()});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "connected to " + db().name() + "\n");
}

}  // namespace
