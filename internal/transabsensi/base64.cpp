#include "internal/transabsensi/base64.h"

#include <array>
#include <cstdint>

namespace transabsensi {
namespace {

// Value of each byte in the alphabet, -1 for bytes outside it.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}();

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

}  // namespace

errors::Error illegalBase64At(std::size_t offset) {
  return errors::New("illegal base64 data at input byte " + std::to_string(offset));
}

errors::Result<std::string> decodeBase64(std::string_view text) {
  const std::size_t size = text.size();
  std::string out;
  out.reserve(size / 4 * 3);

  std::uint32_t group = 0;  // the bits of the group so far
  int count = 0;            // characters of the group so far
  std::size_t i = 0;
  for (; i < size; ++i) {
    const char c = text[i];
    if (isLineBreak(c)) continue;
    if (c == '=') break;
    const int value = kValues[static_cast<unsigned char>(c)];
    if (value < 0) return {{}, illegalBase64At(i)};
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      count = 0;
    }
  }
  if (i == size) {
    if (count != 0) return {{}, illegalBase64At(size)};
    return {std::move(out), {}};
  }

  // text[i] is "=": it may only complete a group of two or three characters.
  if (count < 2) return {{}, illegalBase64At(i)};
  int padding = 4 - count - 1;  // "=" still expected after this one
  for (++i; padding > 0; ++i) {
    while (i < size && isLineBreak(text[i])) ++i;
    if (i == size) return {{}, illegalBase64At(size)};
    if (text[i] != '=') return {{}, illegalBase64At(i)};
    --padding;
  }
  for (; i < size; ++i) {
    if (!isLineBreak(text[i])) return {{}, illegalBase64At(i)};
  }
  if (count == 2) {
    out.push_back(static_cast<char>(group >> 4));
  } else {
    out.push_back(static_cast<char>(group >> 10));
    out.push_back(static_cast<char>(group >> 2));
  }
  return {std::move(out), {}};
}

}  // namespace transabsensi
