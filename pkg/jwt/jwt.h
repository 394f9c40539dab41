// Access tokens: JSON Web Tokens in the compact serialization, signed with HMAC-SHA256
// ("HS256").
//
// A token carries exactly three claims, written in name order: "M_StaffEmail",
// "M_StaffIDGoogleSignIn" and "exp" (the expiry, whole seconds since 1970). The key is
// the text of the configuration key "secretkey", used as raw bytes and read anew at every
// issue and every check; the lifetime is "tokenExpiration" minutes, read anew at every
// issue.
//
// Both functions are stateless and safe to call from many threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace jwt {

// The error texts that callers see; each error's whole text is the code.
inline constexpr std::string_view kGenerateTokenFailed = "GENERATE_TOKEN_FAILED";
inline constexpr std::string_view kTokenExpired = "TOKEN_EXPIRED";
inline constexpr std::string_view kTokenInvalid = "TOKEN_INVALID";

// The configuration keys read here.
inline constexpr std::string_view kSecretKeyKey = "secretkey";
inline constexpr std::string_view kTokenExpirationKey = "tokenExpiration";

// Where token operations get their settings and the time. Every member is called at the
// moment of use, so a changed setting applies to the next token operation.
struct Environment {
  // The text value of a configuration key ("" when absent).
  std::function<std::string(std::string_view key)> get;
  // The integer value of a configuration key (0 when absent).
  std::function<std::int64_t(std::string_view key)> getInt;
  // The current time.
  std::function<std::chrono::system_clock::time_point()> now;
};

// Reads the process-wide configuration (config::Data; while that is unset every key
// reads as absent) and the system clock.
const Environment& defaultEnvironment();

// A token together with its "exp" claim.
struct IssuedToken {
  std::string token;
  std::int64_t exp = 0;
};

// Issues a token for a staff member that expires "tokenExpiration" minutes from now
// (fraction of the second dropped). On failure: empty token, exp 0 and
// "GENERATE_TOKEN_FAILED"; nothing is logged.
errors::Result<IssuedToken> GenerateToken(std::string_view M_StaffEmail,
                                          std::string_view M_StaffIDGoogleSignIn,
                                          const Environment& env = defaultEnvironment());

// The identity claims of a verified token.
struct TokenIdentity {
  std::string email;           // claim "M_StaffEmail"
  std::string idGoogleSignIn;  // claim "M_StaffIDGoogleSignIn"
};

// Verifies `tokenStr`.
//
// - "TOKEN_EXPIRED" when the token is well formed and correctly signed and its expiry is
//   its only fault; logs "parse token 1: " and the verification error.
// - "TOKEN_INVALID" for every other fault (malformed, a method other than "HS256",
//   wrong signature, "iat" or "nbf" in the future, expired and something else); logs
//   "parse token 2: " and the verification error.
// - "TOKEN_INVALID" without a log line when a faultless token lacks one of the identity
//   claims or holds something other than a string there.
// On failure both identity texts are empty.
errors::Result<TokenIdentity> ParseToken(std::string_view tokenStr,
                                         const Environment& env = defaultEnvironment());

}  // namespace jwt
