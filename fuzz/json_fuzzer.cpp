// Any bytes as a request body: the JSON reader and the parameter decoder answer with a
// value or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "graph/runtime/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto params = graph::runtime::decodeRequestParams(text);
  (void)params;
  return 0;
}
