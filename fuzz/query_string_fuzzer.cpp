// Any bytes as a request target: the target splits into a percent-decoded path and a
// query, and the query string of a GET request decodes into its pairs or an error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "pkg/web/request.h"
#include "transport/graphql_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  web::Request request;
  if (web::parseTarget(text, request)) {
    // Decoding only shortens: each escape of three bytes stands for one.
    if (request.path.size() > text.size() || request.rawQuery.size() > text.size()) {
      std::fprintf(stderr, "decoded parts longer than the target\n");
      std::abort();
    }
  }
  const auto pairs = transport::parseQueryString(text);
  if (!pairs.err) {
    std::size_t decoded = 0;
    for (const auto& [key, value] : pairs.value) decoded += key.size() + value.size();
    if (decoded > text.size()) {
      std::fprintf(stderr, "decoded pairs longer than the query\n");
      std::abort();
    }
  }
  return 0;
}
