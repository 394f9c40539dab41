#include "pkg/jwt/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <climits>
#include <cmath>
#include <optional>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "pkg/jwt/base64url.h"
#include "pkg/log/log.h"

namespace jwt {
namespace {

constexpr std::string_view kHeaderJson = R"({"alg":"HS256","typ":"JWT"})";
constexpr std::string_view kMethod = "HS256";

using Digest = std::array<unsigned char, 32>;

std::string readText(const Environment& env, std::string_view key) {
  return env.get ? env.get(key) : std::string();
}

std::int64_t readInt(const Environment& env, std::string_view key) {
  return env.getInt ? env.getInt(key) : 0;
}

// The current time in whole seconds since 1970, rounded down.
std::int64_t nowSeconds(const Environment& env) {
  auto now = env.now ? env.now() : std::chrono::system_clock::now();
  return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

std::optional<Digest> hmacSha256(std::string_view key, std::string_view data) {
  if (key.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  Digest digest{};
  unsigned int length = 0;
  // A non-null key pointer even for the empty key: the empty key is a valid key.
  static const unsigned char kNoKey = 0;
  const void* keyData = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  if (HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(),
           &length) == nullptr ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t len;
  char32_t cp, min;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Appends `text` as a JSON string. Bytes that are not valid UTF-8 become U+FFFD, so the
// claims always stay valid JSON that any reader accepts.
void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t len = utf8SequenceLength(text, i);
      if (len == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append(fmt::format("\\u{:04x}", c));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

// --- verification -------------------------------------------------------------------

// The faults that verification collects once the token has been decoded and its method
// accepted, in the order their texts are listed.
enum Fault : unsigned {
  kExpired = 1u << 0,
  kUsedBeforeIssued = 1u << 1,
  kNotValidYet = 1u << 2,
  kSignatureInvalid = 1u << 3,
};

std::string faultText(unsigned faults) {
  static constexpr std::pair<Fault, std::string_view> kTexts[] = {
      {kExpired, "Token is expired"},
      {kUsedBeforeIssued, "token used before issued"},
      {kNotValidYet, "token is not valid yet"},
      {kSignatureInvalid, "signature is invalid"},
  };
  std::string text;
  for (const auto& [fault, words] : kTexts) {
    if ((faults & fault) == 0) continue;
    if (!text.empty()) text.append("; ");
    text.append(words);
  }
  return text;
}

// Whether every number in `v` is finite. A literal beyond the range of a double (1e400)
// reads as infinity; such a token is refused as malformed instead of being compared.
bool numbersFinite(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::double_: return std::isfinite(v.get_double());
    case boost::json::kind::array:
      for (const auto& e : v.get_array()) {
        if (!numbersFinite(e)) return false;
      }
      return true;
    case boost::json::kind::object:
      for (const auto& m : v.get_object()) {
        if (!numbersFinite(m.value())) return false;
      }
      return true;
    default: return true;
  }
}

// The texts that name what is wrong with a decoded segment.
struct SegmentFaults {
  std::string_view notJson;
  std::string_view notObject;
  std::string_view numberOutOfRange;
};

constexpr SegmentFaults kHeaderFaults{
    "token is malformed: header is not valid JSON",
    "token is malformed: header is not a JSON object",
    "token is malformed: header holds a number out of range",
};
constexpr SegmentFaults kClaimsFaults{
    "token is malformed: claims are not valid JSON",
    "token is malformed: claims are not a JSON object",
    "token is malformed: claims hold a number out of range",
};

// Parses a decoded segment as a JSON object (at most 32 levels deep); returns the fault.
std::optional<std::string_view> parseObject(std::string_view json, const SegmentFaults& faults,
                                            boost::json::value& out) {
  boost::json::error_code ec;
  out = boost::json::parse(json, ec, out.storage());
  if (ec) return faults.notJson;
  if (!out.is_object()) return faults.notObject;
  if (!numbersFinite(out)) return faults.numberOutOfRange;
  return std::nullopt;
}

// A time claim as whole seconds, truncated toward zero, when it is present as a number
// and not 0. Values beyond the 64-bit range are clamped to it.
std::optional<std::int64_t> timeClaim(const boost::json::object& claims, std::string_view name) {
  const boost::json::value* v = claims.if_contains(name);
  if (v == nullptr) return std::nullopt;
  double d;
  switch (v->kind()) {
    case boost::json::kind::int64: d = static_cast<double>(v->get_int64()); break;
    case boost::json::kind::uint64: d = static_cast<double>(v->get_uint64()); break;
    case boost::json::kind::double_: d = v->get_double(); break;
    default: return std::nullopt;
  }
  std::int64_t seconds;
  if (d >= 9223372036854775808.0) {
    seconds = INT64_MAX;
  } else if (d < -9223372036854775808.0) {
    seconds = INT64_MIN;
  } else {
    seconds = static_cast<std::int64_t>(d);  // truncates toward zero
  }
  if (seconds == 0) return std::nullopt;
  return seconds;
}

// A claim that is present as a JSON string (not null, not a number).
std::optional<std::string_view> stringClaim(const boost::json::object& claims,
                                            std::string_view name) {
  const boost::json::value* v = claims.if_contains(name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const boost::json::string& s = v->get_string();
  return std::string_view(s.data(), s.size());
}

}  // namespace

errors::Result<IssuedToken> GenerateToken(std::string_view M_StaffEmail,
                                          std::string_view M_StaffIDGoogleSignIn,
                                          const Environment& env) {
  const std::int64_t minutes = readInt(env, kTokenExpirationKey);
  std::int64_t lifetime = 0;
  std::int64_t exp = 0;
  // A lifetime that does not fit the 64-bit seconds count cannot be written as "exp".
  if (__builtin_mul_overflow(minutes, std::int64_t{60}, &lifetime) ||
      __builtin_add_overflow(nowSeconds(env), lifetime, &exp)) {
    return {{}, errors::New(kGenerateTokenFailed)};
  }

  std::string claims;
  claims.reserve(64 + M_StaffEmail.size() + M_StaffIDGoogleSignIn.size());
  claims.append(R"({"M_StaffEmail":)");
  appendJsonString(claims, M_StaffEmail);
  claims.append(R"(,"M_StaffIDGoogleSignIn":)");
  appendJsonString(claims, M_StaffIDGoogleSignIn);
  claims.append(R"(,"exp":)");
  claims.append(fmt::format("{}", exp));
  claims.push_back('}');

  static const std::string kHeaderSegment = base64UrlEncode(kHeaderJson);
  std::string token = kHeaderSegment;
  token.push_back('.');
  token.append(base64UrlEncode(claims));

  const std::string key = readText(env, kSecretKeyKey);
  std::optional<Digest> signature = hmacSha256(key, token);
  if (!signature) return {{}, errors::New(kGenerateTokenFailed)};
  token.push_back('.');
  token.append(base64UrlEncode(
      std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size())));
  return {{std::move(token), exp}, {}};
}

errors::Result<TokenIdentity> ParseToken(std::string_view tokenStr, const Environment& env) {
  auto invalid = [](std::string_view verificationError) -> errors::Result<TokenIdentity> {
    logging::printf("parse token 2: {}\n", verificationError);
    return {{}, errors::New(kTokenInvalid)};
  };

  // Decoding: exactly three segments, each base64url, the first two JSON objects.
  const std::size_t firstDot = tokenStr.find('.');
  const std::size_t secondDot =
      firstDot == std::string_view::npos ? firstDot : tokenStr.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos ||
      tokenStr.find('.', secondDot + 1) != std::string_view::npos) {
    return invalid("token is malformed: token contains an invalid number of segments");
  }
  const std::string_view signingInput = tokenStr.substr(0, secondDot);
  const std::string_view headerSegment = tokenStr.substr(0, firstDot);
  const std::string_view claimsSegment = tokenStr.substr(firstDot + 1, secondDot - firstDot - 1);
  const std::string_view signatureSegment = tokenStr.substr(secondDot + 1);

  // Both documents live in one arena that is released as a whole on return.
  boost::json::monotonic_resource memory;
  boost::json::value header(&memory);
  boost::json::value claimsValue(&memory);

  std::optional<std::string> headerJson = base64UrlDecode(headerSegment);
  if (!headerJson) return invalid("token is malformed: header is not valid base64url");
  if (auto err = parseObject(*headerJson, kHeaderFaults, header)) return invalid(*err);

  std::optional<std::string> claimsJson = base64UrlDecode(claimsSegment);
  if (!claimsJson) return invalid("token is malformed: claims are not valid base64url");
  if (auto err = parseObject(*claimsJson, kClaimsFaults, claimsValue)) return invalid(*err);

  std::optional<std::string> signature = base64UrlDecode(signatureSegment);
  if (!signature) return invalid("token is malformed: signature is not valid base64url");

  // Only HS256 gets the key. Any other method, "none" and the other HMAC sizes included,
  // is refused before anything is checked.
  const boost::json::value* alg = header.get_object().if_contains("alg");
  if (alg == nullptr || !alg->is_string()) {
    return invalid("token is unverifiable: no signing method given");
  }
  if (alg->get_string() != kMethod) {
    return invalid("token is unverifiable: signing method is not HS256");
  }
  const std::string key = readText(env, kSecretKeyKey);

  // The time claims and the signature are all checked; their faults are collected.
  const boost::json::object& claims = claimsValue.get_object();
  const std::int64_t now = nowSeconds(env);
  unsigned faults = 0;
  if (auto exp = timeClaim(claims, "exp"); exp && now > *exp) faults |= kExpired;
  if (auto iat = timeClaim(claims, "iat"); iat && now < *iat) faults |= kUsedBeforeIssued;
  if (auto nbf = timeClaim(claims, "nbf"); nbf && now < *nbf) faults |= kNotValidYet;

  std::optional<Digest> expected = hmacSha256(key, signingInput);
  if (!expected || signature->size() != expected->size() ||
      CRYPTO_memcmp(signature->data(), expected->data(), expected->size()) != 0) {
    faults |= kSignatureInvalid;
  }

  if (faults == kExpired) {
    logging::printf("parse token 1: {}\n", faultText(faults));
    return {{}, errors::New(kTokenExpired)};
  }
  if (faults != 0) return invalid(faultText(faults));

  const std::optional<std::string_view> idGoogleSignIn = stringClaim(claims, "M_StaffIDGoogleSignIn");
  const std::optional<std::string_view> email = stringClaim(claims, "M_StaffEmail");
  if (!idGoogleSignIn || !email) return {{}, errors::New(kTokenInvalid)};
  return {{std::string(*email), std::string(*idGoogleSignIn)}, {}};
}

}  // namespace jwt
