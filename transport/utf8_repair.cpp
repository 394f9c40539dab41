/*
 * Copies text and puts one U+FFFD in place of each malformed byte; validUtf8 walks the input and
 * sequenceLength judges the sequence at its front.
 */
#include "transport/utf8_repair.h"

#include <cstdint>

namespace transport {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed sequence at the start of `s`, or 0.
std::size_t sequenceLength(std::string_view s) {
  // Reads the first byte unchecked, so s must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  std::uint32_t least = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!continuation(b)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects what the byte patterns let through: E0 80 80 is overlong, and ED A0 80 is the
  // surrogate U+D800.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string validUtf8(std::string_view text) {
  std::string out;
  // A replacement takes three bytes for one, so the result can outgrow this.
  out.reserve(text.size());
  while (!text.empty()) {
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      out.push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    const std::size_t n = sequenceLength(text);
    if (n == 0) {
      // Only one byte is dropped, so E2 82 41 yields two replacements and then "A".
      out.append(kReplacement);
      text.remove_prefix(1);
      continue;
    }
    out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace transport
