// The selfie decoder: the standard alphabet with required padding, line breaks skipped,
// and the offset that each kind of bad input is reported at.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "internal/transabsensi/base64.h"

namespace {

using transabsensi::decodeBase64;

TEST(TransAbsensiBase64, DecodesValidText) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string(3, '\0')},
      {"/9j/4AAQ", std::string("\xff\xd8\xff\xe0\x00\x10", 6)},  // the start of a JPEG file
      {"Zm9v\nYmFy\n", "foobar"},
      {"Zm9v\r\nYmFy\r\n", "foobar"},
      {"\n\rZ\nm\r9\nv", "foo"},
      {"Zm8\n=", "fo"},
      {"Zg=\r\n=\n", "f"},
      {"Zh==", "f"},  // unused low bits are ignored
      {"\n\n", ""},
  };
  for (const Case& c : cases) {
    errors::Result<std::string> got = decodeBase64(c.text);
    EXPECT_TRUE(got.err.ok()) << c.text << ": " << got.err.message();
    EXPECT_EQ(got.value, c.bytes) << c.text;
  }
}

TEST(TransAbsensiBase64, ReportsTheOffsetOfTheFirstBadByte) {
  struct Case {
    std::string text;
    std::size_t offset;
  };
  const Case cases[] = {
      {"Zm9v!mFy", 4},          // outside the alphabet
      {"Zm9vYmF-", 7},          // base64url's "-" is not standard
      {"Zm9vYmF_", 7},          // nor its "_"
      {"Zm9v YmFy", 4},         // blanks are not skipped
      {"Zm9v\tYmFy", 4},        // nor tabs
      {std::string("Zm\0v", 4), 2},
      {"Zm9v\xc3\xa9", 4},      // non-ASCII
      {"=Zm9", 0},              // padding as a group's first character
      {"Z===", 1},              // or as its second
      {"Zm9vY===", 5},
      {"Zg=A", 3},              // a second "=" must follow the first
      {"Zg=\nA", 4},
      {"Zm8=Zm8=", 4},          // nothing after the padding
      {"Zg==\nZg==", 5},
      {"Zg===", 4},
      {"Zm9vYg", 6},            // padding missing: reported at the end
      {"Zm9vYmE", 7},
      {"Zm9vY", 5},
      {"Z", 1},
      {"Zg=", 3},               // second "=" missing
      {"Zg=\n", 4},
      {"Zm9v\nYg\n", 8},
  };
  for (const Case& c : cases) {
    errors::Result<std::string> got = decodeBase64(c.text);
    EXPECT_EQ(got.err.message(), "illegal base64 data at input byte " + std::to_string(c.offset))
        << c.text;
  }
}

TEST(TransAbsensiBase64, RoundTripsRandomBytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // A straightforward encoder with a line feed after every 76 characters, as MIME writes it.
  auto encode = [](const std::string& bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
      unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                   (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
      for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
    }
    if (bytes.size() - i == 1) {
      unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
      out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
      unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
      out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    std::string wrapped;
    for (std::size_t k = 0; k < out.size(); k += 76) wrapped += out.substr(k, 76) + "\r\n";
    return wrapped;
  };
  std::mt19937 random(20240120);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(random() % 400, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    errors::Result<std::string> got = decodeBase64(encode(bytes));
    ASSERT_TRUE(got.err.ok()) << got.err.message();
    ASSERT_EQ(got.value, bytes) << "round " << round;
  }
}

}  // namespace
