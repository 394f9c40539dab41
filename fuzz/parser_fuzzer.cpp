// Any bytes as a GraphQL request document: the parser answers with a document or an
// error, and a document goes through every validation rule against the service schema.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "graph/runtime/parser.h"
#include "graph/runtime/schema_loader.h"
#include "graph/runtime/validation/validator.h"
#include "graphqls/sources.h"

namespace {

const graph::runtime::Schema& serviceSchema() {
  static const auto loaded = graph::runtime::loadSchema(graphqls::sources());
  if (!loaded.ok()) __builtin_trap();
  return *loaded.schema;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  graph::runtime::ParseResult result = graph::runtime::parse(text);
  if (!result.document && !result.error) __builtin_trap();  // one of the two, always
  if (result.document) {
    auto errors = graph::runtime::validation::validate(serviceSchema(), *result.document);
    (void)errors;
  }
  return 0;
}
