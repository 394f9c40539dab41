// Any bytes as a GraphQL document: the parser answers with a document or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "graph/runtime/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  graph::runtime::ParseResult result = graph::runtime::parse(text);
  if (!result.document && !result.error) __builtin_trap();  // one of the two, always
  return 0;
}
