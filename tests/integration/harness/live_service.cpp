/*
 * Builds the texts that tests send to the GraphQL endpoint and brings up the service they send
 * them to. LiveService::start works in dependency order: database, folder, key, configuration,
 * process, then a probe of the port. A step that reports failure fills whyNot and returns null,
 * and the half-built object releases what it already holds. Afterwards post and get open a new
 * connection for each request, so they share nothing but the port.
 */
#include "integration/harness/live_service.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace harness {

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

std::string requestBody(std::string_view query, std::string_view variablesJson) {
  std::string body = "{\"query\":" + jsonString(query);
  // The variables are pasted in unquoted and unchecked, so they must already be JSON; an empty
  // text leaves the key out altogether.
  if (!variablesJson.empty()) body += ",\"variables\":" + std::string(variablesJson);
  return body + "}";
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" gives 19, 22, 5, 46, which is
  // "TWFu". The condition is written as i + 2 so that the unsigned size is not decremented below
  // zero for short input.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over, and the missing low bits count as zero. "M" gives "TQ==" and
  // "Ma" gives "TWE="; empty input skips this block and gives an empty string.
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    out += buf;
  }
  return out;
}

std::string urlEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Explicit ranges keep the result independent of the locale, unlike isalnum. A space becomes
    // %20, and an existing % becomes %25, so encoding twice changes the text.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::unique_ptr<LiveService> LiveService::start(std::string& whyNot, const std::map<std::string, std::string>& env) {
  // The constructor is private, which std::make_unique cannot reach.
  std::unique_ptr<LiveService> live(new LiveService());
  live->database_ = testing_support::FreshDatabase::open(whyNot);
  if (!live->database_) return nullptr;
  const testing_support::DbServer& server = live->database_->server();
  live->dir_ = std::make_unique<harness::TempDir>();
  const std::string& dir = live->dir_->path();
  // The -traditional option writes the key in PKCS#1 form instead of PKCS#8.
  testing_support::ProcessResult key =
      testing_support::runProcess({"openssl", "genrsa", "-traditional", "-out", dir + "/key.pem", "2048"});
  if (key.status != 0) {
    whyNot = "openssl genrsa failed: " + key.output;
    return nullptr;
  }
  live->dir_->write("notfound.png", std::string(kNotFoundImage));
  live->dir_->write("config.yaml",
                    "DBuser: " + server.user + "\nDBpass: \"" + server.password +
                        "\"\nDBhost: 127.0.0.1\nDBport: \"" + std::to_string(server.port) +
                        "\"\nDBname: " + live->database().name() +
                        "\nsecretkey: \"endpoint-test-secret\"\ntokenExpiration: 60\nprivatekey: " + dir +
                        "/key.pem\ndocument: " + dir + "/document/\nnotFoundImage: " + dir +
                        "/notfound.png\nclockInFolder: " + dir + "/document/selfie_attachment/\nclockOutFolder: " +
                        dir + "/clockout/\ncutiFolder: " + dir + "/cuti/\nijinFolder: " + dir + "/ijin/\n");
  // The service's temporary files go to a folder of this test (the harness would pass an
  // inherited TMPDIR first).
  ::unsetenv("TMPDIR");
  std::filesystem::create_directories(live->tempFolder());
  live->port_ = harness::freePort();
  // PORT and TMPDIR are set after the copy, so they win over entries of the same name from the
  // caller; the probe below relies on that port.
  std::map<std::string, std::string> environment = env;
  environment["PORT"] = std::to_string(live->port_);
  environment["TMPDIR"] = live->tempFolder();
  live->process_ = std::make_unique<harness::ServiceProcess>(harness::ServiceProcess::Options{dir, environment});
  // The start-up line comes just before the listener opens: wait for both.
  const std::string line = "connect to http://localhost:" + std::to_string(live->port_) + "/ for GraphQL playground";
  if (!live->process_->waitForLog(line)) {
    whyNot = "the service did not start: " + live->process_->log();
    return nullptr;
  }
  int port = live->port_;
  // A probe whose constructor throws counts as not listening yet and is tried again until the
  // deadline of eventually. A successful probe is closed at once.
  bool listening = harness::eventually([port] {
    try {
      harness::HttpClient probe(port);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  });
  if (!listening) {
    whyNot = "the service does not accept connections: " + live->process_->log();
    return nullptr;
  }
  return live;
}

// Members are destroyed in reverse order of declaration: the process is stopped first, then its
// folder goes, then the database. Reordering the members would pull these away from a running
// service.
LiveService::~LiveService() = default;

harness::HttpResponse LiveService::post(const std::string& body, Headers headers, std::string_view contentType) const {
  // An empty content type sends no such header, for tests of that case. The headers are taken by
  // value, so the caller's list stays as it was.
  if (!contentType.empty()) headers.emplace_back("Content-Type", std::string(contentType));
  return harness::fetch(port_, "POST", "/query", headers, body);
}

harness::HttpResponse LiveService::get(const std::string& target, const Headers& headers) const {
  return harness::fetch(port_, "GET", target, headers);
}

}  // namespace harness
