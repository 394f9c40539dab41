// Any bytes as an access token: verification gives an identity or one of its two error
// codes. A token issued for identity texts taken from the input verifies and gives them
// back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/jwt/jwt.h"
#include "pkg/log/log.h"

namespace {

const jwt::Environment& fixedEnvironment() {
  static const jwt::Environment env{
      .get = [](std::string_view key) { return key == jwt::kSecretKeyKey ? std::string("fuzz-secret") : std::string(); },
      .getInt = [](std::string_view key) -> std::int64_t { return key == jwt::kTokenExpirationKey ? 60 : 0; },
      .now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); },
  };
  return env;
}

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates): only such texts
// can travel as JSON strings unchanged; the token writer replaces the rest.
bool validUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { length = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { length = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { length = 4; cp = c & 0x07; }
    else return false;
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logging::setWriter([](std::string_view) {});  // verification failures are logged
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const jwt::Environment& env = fixedEnvironment();
  const auto parsed = jwt::ParseToken(text, env);
  if (parsed.err) {
    const std::string message = parsed.err.message();
    if (message != jwt::kTokenInvalid && message != jwt::kTokenExpired) {
      std::fprintf(stderr, "unexpected error %s\n", message.c_str());
      std::abort();
    }
  }

  const std::size_t split = text.find('\n');
  if (split == std::string_view::npos) return 0;
  const std::string_view email = text.substr(0, split);
  const std::string_view google = text.substr(split + 1);
  if (!validUtf8(email) || !validUtf8(google)) return 0;
  const auto issued = jwt::GenerateToken(email, google, env);
  if (issued.err) return 0;
  const auto back = jwt::ParseToken(issued.value.token, env);
  if (back.err || back.value.email != email || back.value.idGoogleSignIn != google) {
    std::fprintf(stderr, "an issued token does not verify: %s\n", issued.value.token.c_str());
    std::abort();
  }
  return 0;
}
