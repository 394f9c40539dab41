#include "pkg/web/server_options.h"

#include <algorithm>
#include <cstdint>

namespace web {

namespace {

std::size_t reserveFor(std::size_t loops) { return 256 + 4 * loops; }

}  // namespace

std::size_t largestMaxConnections(std::size_t openFiles, std::size_t loops) {
  const std::size_t reserve = reserveFor(loops);
  return openFiles > reserve ? openFiles - reserve : 1;
}

std::size_t defaultMaxConnections(std::size_t openFiles, std::size_t loops) {
  return std::max<std::size_t>(1, largestMaxConnections(openFiles, loops) * 3 / 4);
}

std::optional<std::chrono::milliseconds> parseTimeLimit(std::string_view text) {
  std::int64_t whole = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (i >= 5) return std::nullopt;  // more than 86400 already
    whole = whole * 10 + (text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  std::int64_t millis = 0;
  if (i < text.size()) {
    if (text[i] != '.') return std::nullopt;
    std::size_t digits = text.size() - i - 1;
    if (digits == 0 || digits > 3) return std::nullopt;
    for (std::size_t k = i + 1; k < text.size(); ++k) {
      if (text[k] < '0' || text[k] > '9') return std::nullopt;
    }
    for (std::size_t k = 0; k < 3; ++k) {
      millis = millis * 10 + (k < digits ? text[i + 1 + k] - '0' : 0);
    }
  }
  const std::int64_t total = whole * 1000 + millis;
  if (total < 1 || total > 86400 * 1000) return std::nullopt;
  return std::chrono::milliseconds(total);
}

}  // namespace web
