// The real service binary on a free port, over a fresh MariaDB database holding the schema
// and the sample rows (db/sample.sql), with a login key made by openssl, a document folder
// for selfies and a not-found image: what the end-to-end tests of the GraphQL endpoint and
// of the WebSocket transport, and the interop tests against the binary, run against.
//
//   std::string whyNot;
//   auto live = harness::LiveService::start(whyNot);   // null: whyNot says why
//   auto answer = live->post(harness::requestBody("{ __typename }"));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integration/harness/http_client.h"
#include "integration/harness/service_process.h"
#include "pkg/database/pool.h"
#include "support/fresh_database.h"
#include "support/test_db.h"

namespace harness {

using Headers = std::vector<std::pair<std::string, std::string>>;

// `text` as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

// A POST body {"query":...} with "variables" (a JSON object text) when given.
std::string requestBody(std::string_view query, std::string_view variablesJson = "");

// Standard base64 (RFC 4648, section 4) with padding.
std::string base64(std::string_view bytes);

// Lower-case hexadecimal SHA-256 of `text`.
std::string sha256Hex(std::string_view text);

// `text` with every byte outside the unreserved set written as %XX, for a URL query value.
std::string urlEncode(std::string_view text);

// The bytes of the not-found image the service is configured with.
inline constexpr std::string_view kNotFoundImage = "NOT-FOUND-IMAGE";

class LiveService {
 public:
  // Starts the service and waits until it accepts connections. Null, with the reason in
  // `whyNot`, when there is no database server (ATTENDANCE_TEST_DB_PORT unset), the
  // database or the key cannot be made, or the service does not come up.
  // `env` is added to the service's environment (IO_THREADS, ...).
  static std::unique_ptr<LiveService> start(std::string& whyNot, const std::map<std::string, std::string>& env = {});
  ~LiveService();
  LiveService(const LiveService&) = delete;
  LiveService& operator=(const LiveService&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  // The service's standard error so far.
  std::string log() const { return process_->log(); }
  // Waits until the log holds `text`.
  bool waitForLog(const std::string& text) { return process_->waitForLog(text); }
  // Waits for the process to end; its exit status, or nullopt at the deadline.
  std::optional<int> waitForExit(std::chrono::milliseconds deadline) { return process_->waitForExit(deadline); }

  const testing_support::TestDatabase& database() const { return database_->database(); }
  // A pool of the test's own on the service's database, for checking and changing rows.
  database::Pool& pool() { return database_->pool(); }
  // The working folder (config.yaml, key.pem); the value of `document` is documentFolder().
  const std::string& folder() const { return dir_->path(); }
  std::string documentFolder() const { return dir_->path() + "/document/"; }
  // The service's TMPDIR (empty at the start).
  std::string tempFolder() const { return dir_->path() + "/tmp"; }
  std::string queryUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/query"; }

  // One request on a fresh connection.
  harness::HttpResponse post(const std::string& body, Headers headers = {},
                             std::string_view contentType = "application/json") const;
  harness::HttpResponse get(const std::string& target, const Headers& headers = {}) const;

 private:
  LiveService() = default;
  std::unique_ptr<testing_support::FreshDatabase> database_;
  std::unique_ptr<harness::TempDir> dir_;
  std::unique_ptr<harness::ServiceProcess> process_;
  int port_ = 0;
};

}  // namespace harness
