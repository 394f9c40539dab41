// The pinned integrity digests against the files of the npm packages the CDN serves,
// installed in tests/browser/node_modules by scripts/browser_deps.sh.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "transport/playground.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCdnPrefix = "https://cdn.jsdelivr.net/npm/";

fs::path nodeModules() {
  const char* dir = std::getenv("ATTENDANCE_SOURCE_DIR");
  // The environment variable wins over the path built in at compile time, so the same binary can
  // be pointed at another source tree.
  return fs::path(dir != nullptr ? dir : ATTENDANCE_SOURCE_DIR_DEFAULT) / "tests" / "browser" / "node_modules";
}

std::string readFile(const fs::path& path) {
  // Binary mode keeps line endings as they are; a translated byte would change the digest. A file
  // that cannot be opened reads as empty, so the caller checks that it exists first.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string sri(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  // Base64 turns every 3 bytes, the last group padded, into 4 characters, and EVP_EncodeBlock adds
  // a terminating NUL. For the 32 bytes of SHA-256 that is 4 * 11 + 1 = 45.
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  // The returned length leaves out the NUL, so 44 characters remain.
  b64.resize(static_cast<std::size_t>(written));
  return "sha256-" + b64;
}

// "https://cdn.jsdelivr.net/npm/<package>@<version>/<file>" split into its three parts.
struct NpmFile {
  std::string package;
  std::string version;
  std::string file;
};

bool splitCdnUrl(std::string_view url, NpmFile& out) {
  if (url.substr(0, kCdnPrefix.size()) != kCdnPrefix) return false;
  std::string_view rest = url.substr(kCdnPrefix.size());
  // A scoped package name ("@scope/name") starts with an "@" of its own.
  const std::size_t at = rest.find('@', rest.starts_with('@') ? 1 : 0);
  if (at == std::string_view::npos) return false;
  const std::size_t slash = rest.find('/', at);
  if (slash == std::string_view::npos) return false;
  out.package = std::string(rest.substr(0, at));
  out.version = std::string(rest.substr(at + 1, slash - at - 1));
  out.file = std::string(rest.substr(slash + 1));
  return !out.package.empty() && !out.version.empty() && !out.file.empty();
}

TEST(PlaygroundCdnDigests, SriOfKnownBytes) {
  // SHA-256 of "abc" (FIPS 180-2), in base64.
  EXPECT_EQ(sri("abc"), "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(PlaygroundCdnDigests, MatchTheFilesOfTheNpmPackages) {
  const fs::path modules = nodeModules();
  if (!fs::is_directory(modules)) {
    // Missing packages skip the test; once the folder exists, a single missing package is a
    // failure.
    GTEST_SKIP() << "the npm packages are not installed in " << modules.string()
                 << " (source scripts/browser_deps.sh and run install_browser_deps)";
  }
  const std::regex versionField("\"version\"\\s*:\\s*\"([^\"]+)\"");
  for (const transport::CdnFile& cdn : transport::playgroundCdnFiles()) {
    SCOPED_TRACE(std::string(cdn.url));
    NpmFile npm;
    ASSERT_TRUE(splitCdnUrl(cdn.url, npm));
    const fs::path package = modules / npm.package;
    ASSERT_TRUE(fs::is_regular_file(package / "package.json")) << "package not installed: " << npm.package;

    std::smatch version;
    const std::string manifest = readFile(package / "package.json");
    ASSERT_TRUE(std::regex_search(manifest, version, versionField));
    // The version is compared before the digest, so a digest mismatch below is not merely the sign
    // of a different release.
    ASSERT_EQ(version[1].str(), npm.version) << "installed " << npm.package << " is not the page's version";

    const fs::path file = package / npm.file;
    ASSERT_TRUE(fs::is_regular_file(file)) << file.string();
    EXPECT_EQ(std::string(cdn.integrity), sri(readFile(file)));
  }
}

}  // namespace
