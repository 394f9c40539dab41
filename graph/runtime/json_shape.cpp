#include "graph/runtime/json_shape.h"

#include <cstring>

namespace graph::runtime {

std::vector<std::uint32_t> containerSizes(std::string_view text) {
  std::vector<std::uint32_t> sizes;
  struct Open {
    std::size_t index;  // into sizes
    bool empty;         // nothing seen inside yet
  };
  std::vector<Open> open;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char c = *p++;
    switch (c) {
      case ' ': case '\t': case '\n': case '\r': break;
      case '"': {
        if (!open.empty()) open.back().empty = false;
        // To the closing quote: from backslash to backslash, looking for the next quote
        // again only when an escape passed the one found (each byte is looked at once).
        const char* quote = nullptr;  // the first quote at or after p, once looked for
        for (;;) {
          if (quote == nullptr || quote < p) {
            const void* q = std::memchr(p, '"', static_cast<std::size_t>(end - p));
            quote = q == nullptr ? end : static_cast<const char*>(q);
          }
          const void* b = std::memchr(p, '\\', static_cast<std::size_t>(quote - p));
          if (b == nullptr) {
            p = quote == end ? end : quote + 1;
            break;
          }
          p = static_cast<const char*>(b) + 2;  // the backslash and the character it escapes
          if (p >= end) {
            p = end;
            break;
          }
        }
        break;
      }
      case '[': case '{':
        if (!open.empty()) open.back().empty = false;
        open.push_back({sizes.size(), true});
        sizes.push_back(0);
        break;
      case ']': case '}':
        if (!open.empty()) {
          if (!open.back().empty) ++sizes[open.back().index];
          open.pop_back();
        }
        break;
      case ',':
        if (!open.empty()) ++sizes[open.back().index];
        break;
      default:
        if (!open.empty()) open.back().empty = false;
        break;
    }
  }
  return sizes;
}

}  // namespace graph::runtime
