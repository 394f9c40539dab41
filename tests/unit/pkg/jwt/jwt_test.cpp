/*
 * Checks the issuing and checking of HS256 tokens against a fake environment that supplies the
 * key, the lifetime in minutes and the clock. Issued tokens are split and decoded, and their
 * signature is compared with an HMAC computed here through OpenSSL, so the issuer is not judged by
 * its own parser alone. Tokens made by hand over any header and claims text drive the parser
 * through accepted, expired and refused cases. The returned error tells only expired from invalid,
 * while the log line gives the reason, so the tables compare both and clear the shared log before
 * each case.
 */
#include "pkg/jwt/jwt.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <climits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/jwt/base64url.h"
#include "unit/pkg/jwt/test_environment.h"

namespace {

using jwt_test::FakeEnvironment;
using jwt_test::LogCapture;

// Some tests write times derived from this as literals: 1700003600 is this plus 60 minutes, and
// 1.7000000005e9 is this plus half a second. They must change together with it.
constexpr std::int64_t kNow = 1700000000;
constexpr const char* kKey = "s3cret key";
// The exact text the issuer writes, with alg first and no blanks. It is compared with issued
// headers and also starts most of the handmade tokens.
constexpr const char* kHs256Header = R"({"alg":"HS256","typ":"JWT"})";

// SHA-256 fills 32 of the 64 bytes, and len receives the real size. The result is built from
// pointer and length because a digest may contain zero bytes.
std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[64];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// A token over arbitrary header and claims texts, signed with HMAC-SHA256 and `key`.
std::string signToken(std::string_view header, std::string_view claims, std::string_view key) {
  // The signature covers the two encoded segments and the dot between them, not the plain JSON, so
  // any change to the encoded text spoils it.
  std::string input = jwt::base64UrlEncode(header) + "." + jwt::base64UrlEncode(claims);
  return input + "." + jwt::base64UrlEncode(hmac(key, input));
}

// Empty parts are kept, so a token that ends in a dot yields an empty last segment and the count
// is always one more than the number of dots.
std::vector<std::string> splitSegments(const std::string& token) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = token.find('.', start);
    // After the last dot, find returns npos, and npos - start is still more than what is left, so
    // substr takes the whole rest.
    parts.push_back(token.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failure the
// caller goes on with an empty text.
std::string decoded(const std::string& segment) {
  auto text = jwt::base64UrlDecode(segment);
  EXPECT_TRUE(text.has_value()) << segment;
  return text.value_or("");
}

// The segment with the "=" padding that base64 would give it.
std::string padded(std::string segment) {
  while (segment.size() % 4 != 0) segment.push_back('=');
  return segment;
}

// A token whose header and claims segments carry "=" padding, signed over that text.
std::string signPadded(std::string_view header, std::string_view claims, std::string_view key) {
  // The padding is added before the HMAC is taken, so the "=" characters belong to the signed
  // text.
  std::string input = padded(jwt::base64UrlEncode(header)) + "." + padded(jwt::base64UrlEncode(claims));
  return input + "." + padded(jwt::base64UrlEncode(hmac(key, input)));
}

// Changes one character of the signature segment so that it still decodes.
std::string forgeSignature(std::string token) {
  // Takes the first character of the signature because all six of its bits are data. The last one
  // would be a poor choice: 32 bytes take 43 characters, or 258 bits, so its two lowest bits must
  // stay zero for the text to decode.
  char& c = token[token.rfind('.') + 1];
  // Swapping to B when the character is already A makes sure that it changes.
  c = (c == 'A') ? 'B' : 'A';
  return token;
}

// Gives each test its own environment and log capture, with a key, 60 minutes of lifetime and the
// clock at kNow. Tests edit the fake between calls to change the configuration or the time. The
// capture lives as long as the test, so lines add up until they are cleared.
class TokenTest : public ::testing::Test {
 protected:
  TokenTest() {
    fake.text["secretkey"] = kKey;
    fake.ints["tokenExpiration"] = 60;
    fake.setNowSeconds(kNow);
  }
  FakeEnvironment fake;
  LogCapture log;
};

// --- GenerateToken -----------------------------------------------------------------

TEST_F(TokenTest, ExpiryIsNowPlusLifetimeWithTheFractionDropped) {
  struct Case {
    std::optional<std::int64_t> minutes;  // nullopt: key absent
    // Time added to the whole second of the clock; it must never show in the expiry.
    std::chrono::milliseconds fraction;
    std::int64_t exp;
  };
  // The expiry is the clock's whole second plus the minutes times 60: one minute at kNow + 0.5 s
  // gives kNow + 60. An absent lifetime works like 0 and expires in the current second. A negative
  // one is not refused: -5 gives kNow - 300, a token already expired when issued.
  const Case cases[] = {
      {60, std::chrono::milliseconds(0), kNow + 3600},
      {60, std::chrono::milliseconds(999), kNow + 3600},
      {1, std::chrono::milliseconds(500), kNow + 60},
      {0, std::chrono::milliseconds(250), kNow},
      {std::nullopt, std::chrono::milliseconds(0), kNow},
      {-5, std::chrono::milliseconds(0), kNow - 300},
      {525600, std::chrono::milliseconds(0), kNow + 525600LL * 60},
  };
  for (const auto& c : cases) {
    if (c.minutes) {
      fake.ints["tokenExpiration"] = *c.minutes;
    } else {
      // The map keeps its entries between cases, so the key has to be removed to be absent.
      fake.ints.erase("tokenExpiration");
    }
    fake.setNowSeconds(kNow, c.fraction);
    auto issued = jwt::GenerateToken("a@example.com", "g-1", fake.env());
    ASSERT_TRUE(issued.err.ok()) << issued.err.text();
    EXPECT_EQ(issued.value.exp, c.exp) << c.minutes.value_or(-1);
    auto segments = splitSegments(issued.value.token);
    ASSERT_EQ(segments.size(), 3u);
    // The comma in front and the brace behind pin the whole number and its place as the last
    // claim; a longer number that merely starts with these digits would not match.
    EXPECT_NE(decoded(segments[1]).find(",\"exp\":" + std::to_string(c.exp) + "}"),
              std::string::npos);
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TokenTest, WritesHeaderAndClaimsInNameOrderAndSignsBothSegments) {
  auto issued = jwt::GenerateToken("staff@example.com", "google-123", fake.env());
  ASSERT_TRUE(issued.err.ok());
  auto segments = splitSegments(issued.value.token);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(decoded(segments[0]), kHs256Header);
  // Compared as text and not as parsed JSON, so the order of the claims and the lack of blanks are
  // checked too.
  EXPECT_EQ(decoded(segments[1]),
            R"({"M_StaffEmail":"staff@example.com","M_StaffIDGoogleSignIn":"google-123","exp":1700003600})");
  // Recomputed over the segments exactly as they stand in the token.
  EXPECT_EQ(decoded(segments[2]), hmac(kKey, segments[0] + "." + segments[1]));
  for (const auto& s : segments) EXPECT_EQ(s.find_first_of("+/="), std::string::npos) << s;
}

TEST_F(TokenTest, ClaimTextsAreEscapedAsJsonAndSurviveVerification) {
  struct Case {
    std::string input;
    std::string json;      // as written in the claims
    std::string verified;  // as ParseToken gives it back
  };
  // What is verified differs from the input only where the input is not valid UTF-8. Each bad byte
  // becomes U+FFFD, the bytes EF BF BD, so the row with \xff and \xc3 comes back with two
  // replacement characters. The text with a zero byte is given its length of 6, because a plain
  // literal would end at that byte.
  const Case cases[] = {
      {"plain@example.com", R"("plain@example.com")", "plain@example.com"},
      {"q\"uo\\te", R"("q\"uo\\te")", "q\"uo\\te"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")", "tab\tnl\ncr\r"},
      {std::string("nul\0x\x1f", 6), R"("nul\u0000x\u001f")", std::string("nul\0x\x1f", 6)},
      {"ünï@例え.jp 😀", "\"ünï@例え.jp 😀\"", "ünï@例え.jp 😀"},
      {"bad\xff" "utf8\xc3", "\"bad\xEF\xBF\xBDutf8\xEF\xBF\xBD\"", "bad\xEF\xBF\xBDutf8\xEF\xBF\xBD"},
      {"'; DROP TABLE m_staff; --", R"("'; DROP TABLE m_staff; --")", "'; DROP TABLE m_staff; --"},
      {"", R"("")", ""},
  };
  for (const auto& c : cases) {
    auto issued = jwt::GenerateToken(c.input, c.input, fake.env());
    ASSERT_TRUE(issued.err.ok());
    auto segments = splitSegments(issued.value.token);
    // One input serves as both email and identifier, so both claims must be escaped alike.
    EXPECT_EQ(decoded(segments[1]), "{\"M_StaffEmail\":" + c.json +
                                        ",\"M_StaffIDGoogleSignIn\":" + c.json +
                                        ",\"exp\":1700003600}");
    auto parsed = jwt::ParseToken(issued.value.token, fake.env());
    ASSERT_TRUE(parsed.err.ok()) << parsed.err.text();
    EXPECT_EQ(parsed.value.email, c.verified);
    EXPECT_EQ(parsed.value.idGoogleSignIn, c.verified);
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TokenTest, ReadsKeyAndLifetimeAtEachIssue) {
  auto first = jwt::GenerateToken("a@example.com", "g", fake.env());
  fake.text["secretkey"] = "another key";
  fake.ints["tokenExpiration"] = 5;
  auto second = jwt::GenerateToken("a@example.com", "g", fake.env());
  ASSERT_TRUE(first.err.ok());
  ASSERT_TRUE(second.err.ok());
  // Two issues make two reads of each setting: nothing is cached, so a changed key or lifetime
  // applies from the next token on.
  EXPECT_EQ(fake.reads["secretkey"], 2);
  EXPECT_EQ(fake.reads["tokenExpiration"], 2);
  EXPECT_EQ(first.value.exp, kNow + 3600);
  EXPECT_EQ(second.value.exp, kNow + 300);
  auto s1 = splitSegments(first.value.token);
  auto s2 = splitSegments(second.value.token);
  // The first token still carries the signature made with the first key, and the second the one
  // made with the new key.
  EXPECT_EQ(decoded(s1[2]), hmac(kKey, s1[0] + "." + s1[1]));
  EXPECT_EQ(decoded(s2[2]), hmac("another key", s2[0] + "." + s2[1]));
}

TEST_F(TokenTest, EmptyKeyIsUsedAsAnEmptyKey) {
  fake.text["secretkey"] = "";
  auto issued = jwt::GenerateToken("a@example.com", "g", fake.env());
  ASSERT_TRUE(issued.err.ok());
  auto s = splitSegments(issued.value.token);
  EXPECT_EQ(decoded(s[2]), hmac("", s[0] + "." + s[1]));
  EXPECT_TRUE(jwt::ParseToken(issued.value.token, fake.env()).err.ok());
  fake.text["secretkey"] = "x";
  EXPECT_EQ(jwt::ParseToken(issued.value.token, fake.env()).err.message(), "TOKEN_INVALID");
}

TEST_F(TokenTest, LifetimeBeyondTheSecondsRangeFailsToIssue) {
  // The two extremes overflow when multiplied by 60. INT64_MAX / 60 does not: 153722867280912930 *
  // 60 is 9223372036854775800, only 7 below the limit, but adding the current time then passes it.
  // Both the product and the sum therefore need a range check.
  for (std::int64_t minutes : {INT64_MAX, INT64_MIN, INT64_MAX / 60}) {
    fake.ints["tokenExpiration"] = minutes;
    auto issued = jwt::GenerateToken("a@example.com", "g", fake.env());
    EXPECT_EQ(issued.err.message(), "GENERATE_TOKEN_FAILED") << minutes;
    // A failed issue leaves the result at its defaults, so no partly built token comes back with
    // the error.
    EXPECT_EQ(issued.value.token, "");
    EXPECT_EQ(issued.value.exp, 0);
  }
  EXPECT_TRUE(log.lines().empty());
}

// --- ParseToken: the expiry boundary ---------------------------------------------------

TEST_F(TokenTest, TokenStaysValidThroughItsExpirySecond) {
  // A lifetime of 0 puts the expiry on the issuing second itself, right at the boundary under
  // test.
  fake.ints["tokenExpiration"] = 0;
  auto issued = jwt::GenerateToken("a@example.com", "g-1", fake.env());
  ASSERT_TRUE(issued.err.ok());
  ASSERT_EQ(issued.value.exp, kNow);

  // The clock's fraction is dropped before the comparison: at kNow + 0.999 s the current second is
  // still kNow, equal to the expiry, and the token passes. At kNow + 1 it is past.
  for (auto extra : {std::chrono::milliseconds(0), std::chrono::milliseconds(999)}) {
    fake.setNowSeconds(kNow, extra);
    auto parsed = jwt::ParseToken(issued.value.token, fake.env());
    ASSERT_TRUE(parsed.err.ok()) << parsed.err.text();
    EXPECT_EQ(parsed.value.email, "a@example.com");
    EXPECT_EQ(parsed.value.idGoogleSignIn, "g-1");
  }
  EXPECT_TRUE(log.lines().empty());

  fake.setNowSeconds(kNow + 1);
  auto expired = jwt::ParseToken(issued.value.token, fake.env());
  EXPECT_EQ(expired.err.message(), "TOKEN_EXPIRED");
  // The identity is withheld once the token has expired, although its claims and signature are in
  // order.
  EXPECT_EQ(expired.value.email, "");
  EXPECT_EQ(expired.value.idGoogleSignIn, "");
  // The number in the log line goes with the error: 1 for TOKEN_EXPIRED and 2 for TOKEN_INVALID.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"parse token 1: Token is expired\n"});
}

TEST_F(TokenTest, ReadsTheKeyAtEachCheck) {
  auto issued = jwt::GenerateToken("a@example.com", "g", fake.env());
  ASSERT_TRUE(jwt::ParseToken(issued.value.token, fake.env()).err.ok());
  fake.text["secretkey"] = "rotated";
  auto parsed = jwt::ParseToken(issued.value.token, fake.env());
  EXPECT_EQ(parsed.err.message(), "TOKEN_INVALID");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"parse token 2: signature is invalid\n"});
  // One read for the issue and one for each of the two checks. Since a check uses the key of the
  // moment, tokens signed with the earlier key stop passing as soon as it is replaced.
  EXPECT_EQ(fake.reads["secretkey"], 3);
}

// --- ParseToken: table of tokens ---------------------------------------------------------

struct ParseCase {
  // Shown by SCOPED_TRACE, so a failure in the long table names its row.
  std::string name;
  std::string token;
  std::string error;  // "" for success
  std::string logLine;  // "" for none
  // Failing rows leave both identity fields out, and the parser must then return them empty.
  std::string email = "";
  std::string idGoogleSignIn = "";
};

// The extra text goes in after the two identity claims and must bring its own leading comma, as in
// ,"exp":0. An empty text adds nothing.
std::string claimsWith(const std::string& extra) {
  return R"({"M_StaffEmail":"a@example.com","M_StaffIDGoogleSignIn":"g-1")" + extra + "}";
}

// Valid in form and signature only: the claims passed in can still make the token expired or not
// yet valid.
std::string validToken(const std::string& extraClaims) {
  return signToken(kHs256Header, claimsWith(extraClaims), kKey);
}

// Built by a function because the rows need signatures computed at run time. The expected results
// hold only with the fixture's key and with its clock at kNow.
std::vector<ParseCase> parseCases() {
  const std::string now = std::to_string(kNow);
  const std::string past = std::to_string(kNow - 1);
  const std::string future = std::to_string(kNow + 1);
  const std::string ok = "";
  // TOKEN_EXPIRED is kept for a token whose only fault is a past expiry. With a second fault, such
  // as a later nbf or a wrong signature, the result is TOKEN_INVALID, and the log line joins the
  // reasons with "; ", expiry first.
  const std::string expired = "parse token 1: Token is expired\n";
  // A malformed or unverifiable token gives a single reason, because checking ends there: the
  // expired HS384 row reports only the signing method and says nothing of the expiry.
  auto invalid = [](const std::string& why) { return "parse token 2: " + why + "\n"; };
  // The number of segments is checked before anything is decoded. Two dots alone make three empty
  // segments, so that row gets past this check and fails later, at the empty header.
  const std::string segments = invalid("token is malformed: token contains an invalid number of segments");
  // Starting point for the altered tokens. It expires one second after kNow, so the only fault in
  // those rows is the one the row adds.
  const std::string good = validToken(",\"exp\":" + future);
  // A 32-byte signature takes 43 characters. Cutting three leaves 40, which decode to 30 bytes,
  // and adding an A makes 44, which decode to 33. Both rows therefore fail as a wrong signature
  // and not as bad base64url.
  auto parts = splitSegments(good);

  // Time claims are cut towards zero, and an exp of 0 counts as absent: 0.5 and -0.9 become 0 and
  // pass, while -1 is expired. Numbers beyond 64 bits keep their direction, so 1e300 lies in the
  // future and -1e300 in the past, but 1e400 exceeds a double and makes the claims malformed. An
  // exp that is text or null is ignored. Equality passes for exp, iat and nbf alike.
  std::vector<ParseCase> cases = {
      // Accepted.
      {"exp in the future", validToken(",\"exp\":" + future), "", "", "a@example.com", "g-1"},
      {"exp is now", validToken(",\"exp\":" + now), "", "", "a@example.com", "g-1"},
      {"no time claims", validToken(""), "", "", "a@example.com", "g-1"},
      {"exp 0 counts as absent", validToken(",\"exp\":0"), "", "", "a@example.com", "g-1"},
      {"exp 0.5 truncates to 0", validToken(",\"exp\":0.5"), "", "", "a@example.com", "g-1"},
      {"exp -0.9 truncates to 0", validToken(",\"exp\":-0.9"), "", "", "a@example.com", "g-1"},
      {"fractional exp truncated to now", validToken(",\"exp\":" + now + ".9"), "", "", "a@example.com", "g-1"},
      {"exp in exponent form", validToken(",\"exp\":1.7000000005e9"), "", "", "a@example.com", "g-1"},
      {"exp beyond 64 bits", validToken(",\"exp\":1e300"), "", "", "a@example.com", "g-1"},
      {"exp beyond uint64", validToken(",\"exp\":18446744073709551616"), "", "", "a@example.com", "g-1"},
      {"exp as text is not a time claim", validToken(",\"exp\":\"1\""), "", "", "a@example.com", "g-1"},
      {"exp null is not a time claim", validToken(",\"exp\":null"), "", "", "a@example.com", "g-1"},
      {"iat now", validToken(",\"iat\":" + now), "", "", "a@example.com", "g-1"},
      {"nbf now", validToken(",\"nbf\":" + now), "", "", "a@example.com", "g-1"},
      {"iat and nbf in the past", validToken(",\"iat\":" + past + ",\"nbf\":" + past), "", "", "a@example.com", "g-1"},
      {"other claims ignored", validToken(",\"iss\":\"x\",\"aud\":[1,2],\"sub\":{\"k\":null}"), "", "", "a@example.com", "g-1"},
      {"header without typ", signToken(R"({"alg":"HS256"})", claimsWith(""), kKey), "", "", "a@example.com", "g-1"},
      {"header with blanks and other typ", signToken(R"( { "typ" : "JOSE", "alg" : "HS256" } )", claimsWith(""), kKey), "", "", "a@example.com", "g-1"},
      {"padded signature", parts[0] + "." + parts[1] + "." + padded(parts[2]), "", "", "a@example.com", "g-1"},
      {"padded segments signed as sent", signPadded(R"({"alg":"HS256" })", claimsWith(",\"x\":1"), kKey), "", "", "a@example.com", "g-1"},
      {"padding removed after signing", [] {
         // The blank before the brace makes the header 16 bytes, one more than a multiple of
         // three, so its segment really ends in "==". Without it the 15 bytes would need no
         // padding.
         std::string t = signPadded(R"({"alg":"HS256" })", claimsWith(",\"x\":1"), kKey);
         std::string out;
         for (std::size_t i = 0; i < t.size(); ++i) {
           // Drops "=" only while a dot still follows, that is, in the header and claims. The
           // signature keeps its padding, which is accepted on its own, so the refusal comes from
           // the changed signed text.
           if (t[i] != '=' || t.find('.', i) == std::string::npos) out.push_back(t[i]);
         }
         return out;
       }(), "TOKEN_INVALID", invalid("signature is invalid")},
      {"duplicate claim: last one counts", signToken(kHs256Header, R"({"M_StaffEmail":"x","M_StaffEmail":"b@example.com","M_StaffIDGoogleSignIn":"g"})", kKey), "", "", "b@example.com", "g"},
      {"claims in any order", signToken(kHs256Header, R"({"exp":)" + future + R"(,"M_StaffIDGoogleSignIn":"g","M_StaffEmail":"e"})", kKey), "", "", "e", "g"},

      // Expired, and nothing else wrong.
      {"exp one second ago", validToken(",\"exp\":" + past), "TOKEN_EXPIRED", expired},
      {"exp long ago in exponent form", validToken(",\"exp\":1.6e9"), "TOKEN_EXPIRED", expired},
      {"exp negative", validToken(",\"exp\":-1"), "TOKEN_EXPIRED", expired},
      {"exp far below 64 bits", validToken(",\"exp\":-1e300"), "TOKEN_EXPIRED", expired},
      {"expired without identity claims", signToken(kHs256Header, "{\"exp\":1}", kKey), "TOKEN_EXPIRED", expired},

      // Time faults other than expiry, and combinations.
      {"iat in the future", validToken(",\"iat\":" + future), "TOKEN_INVALID", invalid("token used before issued")},
      {"nbf in the future", validToken(",\"nbf\":" + future), "TOKEN_INVALID", invalid("token is not valid yet")},
      {"expired and not yet valid", validToken(",\"exp\":" + past + ",\"nbf\":" + future), "TOKEN_INVALID", invalid("Token is expired; token is not valid yet")},
      {"every time fault", validToken(",\"exp\":1,\"iat\":" + future + ",\"nbf\":" + future), "TOKEN_INVALID", invalid("Token is expired; token used before issued; token is not valid yet")},

      // Signature faults.
      {"forged signature", forgeSignature(good), "TOKEN_INVALID", invalid("signature is invalid")},
      {"expired and forged", forgeSignature(validToken(",\"exp\":" + past)), "TOKEN_INVALID", invalid("Token is expired; signature is invalid")},
      {"signed with another key", signToken(kHs256Header, claimsWith(""), "other"), "TOKEN_INVALID", invalid("signature is invalid")},
      {"signature cut short", good.substr(0, good.size() - 3), "TOKEN_INVALID", invalid("signature is invalid")},
      {"empty signature", parts[0] + "." + parts[1] + ".", "TOKEN_INVALID", invalid("signature is invalid")},
      {"claims changed after signing", parts[0] + "." + jwt::base64UrlEncode(claimsWith(",\"exp\":9999999999")) + "." + parts[2], "TOKEN_INVALID", invalid("signature is invalid")},

      // Refused methods: never checked with the key.
      {"HS512 with the right key", signToken(R"({"alg":"HS512","typ":"JWT"})", claimsWith(""), kKey), "TOKEN_INVALID", invalid("token is unverifiable: signing method is not HS256")},
      {"alg none", parts.size() ? jwt::base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + parts[1] + "." : "", "TOKEN_INVALID", invalid("token is unverifiable: signing method is not HS256")},
      {"alg lower case", signToken(R"({"alg":"hs256"})", claimsWith(""), kKey), "TOKEN_INVALID", invalid("token is unverifiable: signing method is not HS256")},
      {"alg missing", signToken(R"({"typ":"JWT"})", claimsWith(""), kKey), "TOKEN_INVALID", invalid("token is unverifiable: no signing method given")},
      {"alg not a string", signToken(R"({"alg":256})", claimsWith(""), kKey), "TOKEN_INVALID", invalid("token is unverifiable: no signing method given")},
      {"expired HS384", signToken(R"({"alg":"HS384"})", claimsWith(",\"exp\":1"), kKey), "TOKEN_INVALID", invalid("token is unverifiable: signing method is not HS256")},

      // Malformed.
      {"empty text", "", "TOKEN_INVALID", segments},
      {"garbage", "not a token at all", "TOKEN_INVALID", segments},
      {"one segment", parts[0], "TOKEN_INVALID", segments},
      {"two segments", parts[0] + "." + parts[1], "TOKEN_INVALID", segments},
      {"four segments", good + "." + parts[2], "TOKEN_INVALID", segments},
      {"dots only", "..", "TOKEN_INVALID", invalid("token is malformed: header is not valid JSON")},
      {"header not base64url", "eyJ+bGci." + parts[1] + "." + parts[2], "TOKEN_INVALID", invalid("token is malformed: header is not valid base64url")},
      {"claims not base64url", parts[0] + ".e$30." + parts[2], "TOKEN_INVALID", invalid("token is malformed: claims are not valid base64url")},
      {"signature not base64url", parts[0] + "." + parts[1] + ".a/b", "TOKEN_INVALID", invalid("token is malformed: signature is not valid base64url")},
      {"segment of 4n+1 characters", parts[0] + "A." + parts[1] + "." + parts[2], "TOKEN_INVALID", invalid("token is malformed: header is not valid base64url")},
      {"signature with a byte too many", parts[0] + "." + parts[1] + "." + parts[2] + "A", "TOKEN_INVALID", invalid("signature is invalid")},
      {"header an array", signToken(R"(["HS256"])", claimsWith(""), kKey), "TOKEN_INVALID", invalid("token is malformed: header is not a JSON object")},
      {"header not JSON", signToken("alg=HS256", claimsWith(""), kKey), "TOKEN_INVALID", invalid("token is malformed: header is not valid JSON")},
      {"claims a string", signToken(kHs256Header, R"("a@example.com")", kKey), "TOKEN_INVALID", invalid("token is malformed: claims are not a JSON object")},
      {"claims null", signToken(kHs256Header, "null", kKey), "TOKEN_INVALID", invalid("token is malformed: claims are not a JSON object")},
      {"claims truncated", signToken(kHs256Header, R"({"M_StaffEmail":"a")", kKey), "TOKEN_INVALID", invalid("token is malformed: claims are not valid JSON")},
      {"claims with trailing text", signToken(kHs256Header, claimsWith("") + "x", kKey), "TOKEN_INVALID", invalid("token is malformed: claims are not valid JSON")},
      {"claims not UTF-8", signToken(kHs256Header, "{\"M_StaffEmail\":\"\xff\",\"M_StaffIDGoogleSignIn\":\"g\"}", kKey), "TOKEN_INVALID", invalid("token is malformed: claims are not valid JSON")},
      {"claims nested too deep", signToken(kHs256Header, "{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}", kKey), "TOKEN_INVALID", invalid("token is malformed: claims are not valid JSON")},
      {"exp beyond the range of a double", validToken(",\"exp\":1e400"), "TOKEN_INVALID", invalid("token is malformed: claims hold a number out of range")},
      {"nested number beyond a double", validToken(",\"x\":[-1e999]"), "TOKEN_INVALID", invalid("token is malformed: claims hold a number out of range")},

      // Faultless tokens without usable identity claims: no log line.
      {"email missing", signToken(kHs256Header, R"({"M_StaffIDGoogleSignIn":"g"})", kKey), "TOKEN_INVALID", ""},
      {"identifier missing", signToken(kHs256Header, R"({"M_StaffEmail":"a@example.com"})", kKey), "TOKEN_INVALID", ""},
      {"email null", signToken(kHs256Header, R"({"M_StaffEmail":null,"M_StaffIDGoogleSignIn":"g"})", kKey), "TOKEN_INVALID", ""},
      {"email a number", signToken(kHs256Header, R"({"M_StaffEmail":7,"M_StaffIDGoogleSignIn":"g"})", kKey), "TOKEN_INVALID", ""},
      {"identifier an object", signToken(kHs256Header, R"({"M_StaffEmail":"e","M_StaffIDGoogleSignIn":{}})", kKey), "TOKEN_INVALID", ""},
      {"claim names differ in case", signToken(kHs256Header, R"({"m_staffemail":"e","M_StaffIDGoogleSignIn":"g"})", kKey), "TOKEN_INVALID", ""},
      {"empty claims", signToken(kHs256Header, "{}", kKey), "TOKEN_INVALID", ""},
  };
  return cases;
}

TEST_F(TokenTest, ParseTokenTable) {
  for (const auto& c : parseCases()) {
    SCOPED_TRACE(c.name);
    // The capture outlives the case, so the lines of the previous token must go before the next
    // call.
    log.clear();
    auto parsed = jwt::ParseToken(c.token, fake.env());
    EXPECT_EQ(parsed.err.message(), c.error);
    EXPECT_EQ(parsed.err.ok(), c.error.empty());
    EXPECT_EQ(parsed.value.email, c.email);
    EXPECT_EQ(parsed.value.idGoogleSignIn, c.idGoogleSignIn);
    std::vector<std::string> expectedLines;
    // An empty logLine means that nothing may be logged. Rows with a sound token but missing or
    // mistyped identity claims rely on this: they get TOKEN_INVALID without a line.
    if (!c.logLine.empty()) expectedLines.push_back(c.logLine);
    EXPECT_EQ(log.lines(), expectedLines);
  }
}

TEST_F(TokenTest, RefusedMethodsNeverReadTheKey) {
  // The method and the number of segments are checked before the key is fetched, so neither this
  // token nor the two-segment text costs a read. An accepted header then costs exactly one.
  jwt::ParseToken(signToken(R"({"alg":"HS512"})", claimsWith(""), kKey), fake.env());
  jwt::ParseToken("a.b", fake.env());
  EXPECT_EQ(fake.reads["secretkey"], 0);
  jwt::ParseToken(validToken(""), fake.env());
  EXPECT_EQ(fake.reads["secretkey"], 1);
}

TEST_F(TokenTest, HugeInputsGiveTokenInvalid) {
  struct Case {
    std::string name;
    std::string token;
    std::string logLine;
  };
  // 4 << 20 is 4194304 characters, a multiple of four, and A stands for six zero bits. Each
  // segment is thus valid base64url that decodes to zero bytes, and the header fails as JSON, not
  // as base64url.
  const std::string big(4 << 20, 'A');
  const Case cases[] = {
      {"4 MiB without dots", big, "parse token 2: token is malformed: token contains an invalid number of segments\n"},
      {"4 MiB segments", big + "." + big + "." + big, "parse token 2: token is malformed: header is not valid JSON\n"},
      {"4 MiB of dots", std::string(4 << 20, '.'), "parse token 2: token is malformed: token contains an invalid number of segments\n"},
      {"signed 1 MiB claim, forged",
       forgeSignature(validToken(",\"pad\":\"" + std::string(1 << 20, 'x') + "\"")),
       "parse token 2: signature is invalid\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    auto parsed = jwt::ParseToken(c.token, fake.env());
    // Size alone is no reason for refusal: each token fails for the same reason a short one of its
    // shape would.
    EXPECT_EQ(parsed.err.message(), "TOKEN_INVALID");
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.logLine});
  }
  // A large but correctly signed token is simply valid.
  auto parsed = jwt::ParseToken(validToken(",\"pad\":\"" + std::string(1 << 20, 'x') + "\""), fake.env());
  EXPECT_TRUE(parsed.err.ok());
  EXPECT_EQ(parsed.value.email, "a@example.com");
}

TEST(TokenConcurrency, IssueAndCheckFromManyThreads) {
  // These functions keep no state, so the threads can share them without a lock. The fixture's
  // fake would not do here, since it counts its reads.
  const jwt::Environment env{
      [](std::string_view key) { return key == "secretkey" ? std::string(kKey) : std::string(); },
      [](std::string_view key) -> std::int64_t { return key == "tokenExpiration" ? 60 : 0; },
      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); },
  };
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element. The vector gets its full
  // size here and must not be resized while the threads hold references into it.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop changes t while the thread runs. The rest can
    // be captured by reference, as the threads are joined before these variables go out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread and round number make each email unique, so a result mixed up with another
        // thread's call would show as a mismatch.
        std::string email = "staff" + std::to_string(t) + "-" + std::to_string(i) + "@example.com";
        auto issued = jwt::GenerateToken(email, "g" + std::to_string(i), env);
        auto parsed = jwt::ParseToken(issued.value.token, env);
        if (!issued.err.ok() || !parsed.err.ok() || parsed.value.email != email ||
            parsed.value.idGoogleSignIn != "g" + std::to_string(i)) {
          ++failures[t];
        }
      }
    });
  }
  // Must come before the counters are read, since joining is what makes each thread's last writes
  // visible here. Destroying a std::thread that was not joined would also end the program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
