/*
 * Decides from the environment whether to override two glibc allocator parameters and passes the
 * chosen ones to mallopt; an empty MallocTuning carries the decision to leave the allocator alone
 * from the first step to the second.
 */
#include "server/malloc_tuning.h"

#include <malloc.h>

#include <string_view>

namespace server {

MallocTuning mallocTuningFor(const std::function<const char*(const char*)>& getenv) {
  auto set = [&](const char* name) {
    const char* value = getenv(name);
    // A variable set to the empty string counts as unset.
    return value != nullptr && *value != '\0';
  };
  const char* tunables = getenv("GLIBC_TUNABLES");
  if (set("MALLOC_ARENA_MAX") || set("MALLOC_MMAP_THRESHOLD_") ||
      (tunables != nullptr && std::string_view(tunables).find("glibc.malloc.") != std::string_view::npos)) {
    return {};
  }
  return MallocTuning{kMallocArenas, kMallocMmapThreshold};
}

void applyMallocTuning(const MallocTuning& tuning) {
  if (tuning.arenas) mallopt(M_ARENA_MAX, *tuning.arenas);
  if (tuning.mmapThreshold) mallopt(M_MMAP_THRESHOLD, static_cast<int>(*tuning.mmapThreshold));
}

}  // namespace server
