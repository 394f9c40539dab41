#include "pkg/jwt/base64url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using jwt::base64UrlDecode;
using jwt::base64UrlEncode;

// RFC 4648 section 10 vectors (their alphabet has no "+" or "/", so they hold for
// base64url), unpadded, plus bytes that map to the two URL-safe characters.
struct Vector {
  std::string plain;
  std::string encoded;
};

const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg"},
    {"fo", "Zm8"},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg"},
    {"fooba", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xfb\xff\xbf", 3), "-_-_"},
    {std::string("\x00\x00\x00\xff", 4), "AAAA_w"},
    {R"({"alg":"HS256","typ":"JWT"})", "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"},
};

TEST(Base64Url, EncodesKnownVectorsWithoutPadding) {
  for (const auto& v : kVectors) EXPECT_EQ(base64UrlEncode(v.plain), v.encoded) << v.encoded;
}

TEST(Base64Url, DecodesKnownVectors) {
  for (const auto& v : kVectors) {
    auto decoded = base64UrlDecode(v.encoded);
    ASSERT_TRUE(decoded.has_value()) << v.encoded;
    EXPECT_EQ(*decoded, v.plain) << v.encoded;
  }
}

TEST(Base64Url, RoundTripsEveryByteValueAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t len = 0; len <= all.size(); ++len) {
    std::string plain = all.substr(all.size() - len);
    std::string encoded = base64UrlEncode(plain);
    EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
    EXPECT_NE(encoded.size() % 4, 1u);
    auto decoded = base64UrlDecode(encoded);
    ASSERT_TRUE(decoded.has_value()) << len;
    EXPECT_EQ(*decoded, plain) << len;
  }
}

TEST(Base64Url, AcceptsRestorablePadding) {
  struct Case {
    std::string text;
    std::string plain;
  };
  const Case cases[] = {
      {"Zg==", "f"}, {"Zg=", "f"}, {"Zm8=", "fo"}, {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"},
  };
  for (const auto& c : cases) {
    auto decoded = base64UrlDecode(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text;
    EXPECT_EQ(*decoded, c.plain) << c.text;
  }
}

TEST(Base64Url, RejectsWhatNoPaddingCanRepair) {
  const char* cases[] = {
      "Z",          // one character of a group
      "Zm9vY",      // 4n+1 characters
      "Zm8==",      // more padding than the group needs
      "Zm9v=",      // padding after a full group
      "Zg===",      // three padding characters
      "=",          // padding only
      "Zg==Zg",     // padding inside the text
      "Zm+v",       // standard-alphabet character
      "Zm/v",       // standard-alphabet character
      "Zm9 v",      // blank
      "Zm9v\n",     // line feed
      "Zh",         // non-zero bits after the last byte ("f" is "Zg")
      "Zm9",        // non-zero bits after the last byte ("fo" is "Zm8")
      "Zm\x80v",    // byte outside ASCII
  };
  for (const char* text : cases) EXPECT_FALSE(base64UrlDecode(text).has_value()) << text;
  EXPECT_FALSE(base64UrlDecode(std::string_view("Zm\0v", 4)).has_value());
}

}  // namespace
