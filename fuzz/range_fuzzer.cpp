// Any bytes as a Range header for a file whose size the first two bytes give: the
// ranges kept for a partial answer lie inside the file, are at most the limit in number
// and add up to no more than the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "server/http_ranges.h"

namespace {
void fail(const char* what, std::string_view header, std::int64_t size) {
  std::fprintf(stderr, "%s: \"%.*s\" for %lld bytes\n", what, static_cast<int>(header.size()),
               header.data(), static_cast<long long>(size));
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int64_t fileSize = (data[0] << 8) | data[1];
  const std::string_view header(reinterpret_cast<const char*>(data + 2), size - 2);
  const server::RangeRequest got = server::parseRange(header, fileSize, 8);
  if (got.outcome != server::RangeOutcome::kPartial) {
    if (!got.ranges.empty()) fail("ranges outside a partial answer", header, fileSize);
    return 0;
  }
  if (got.ranges.empty() || got.ranges.size() > 8) fail("range count", header, fileSize);
  std::int64_t total = 0;
  for (const server::ByteRange& r : got.ranges) {
    if (r.start < 0 || r.length < 1 || r.start + r.length > fileSize) fail("range outside the file", header, fileSize);
    total += r.length;
  }
  if (total > fileSize) fail("ranges longer than the file", header, fileSize);
  return 0;
}
