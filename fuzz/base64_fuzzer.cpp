// Any bytes as a selfie's base64 text: it decodes, or the error names an offset inside
// the text (or its end). What decodes has the length its groups give.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/transabsensi/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = transabsensi::decodeBase64(text);
  if (decoded.err) {
    const std::string message = decoded.err.message();
    const std::string prefix = "illegal base64 data at input byte ";
    if (message.rfind(prefix, 0) != 0 || std::stoull(message.substr(prefix.size())) > size) {
      std::fprintf(stderr, "unexpected error: %s\n", message.c_str());
      std::abort();
    }
    return 0;
  }
  std::size_t symbols = 0, padding = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    ++symbols;
    if (c == '=') ++padding;
  }
  if (symbols % 4 != 0 || decoded.value.size() != symbols / 4 * 3 - padding) {
    std::fprintf(stderr, "%zu bytes decoded from %zu symbols\n", decoded.value.size(), symbols);
    std::abort();
  }
  return 0;
}
