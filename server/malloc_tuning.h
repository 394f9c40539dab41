// The C allocator's settings for a process of many threads that sometimes handles large
// documents.
//
// glibc gives each thread that contends for memory an arena of its own, up to eight per core,
// and hands a freed block back to the system only from the top of an arena. A large request
// (a document of hundreds of kilobytes parses into megabytes of tree) served by one thread
// and then another leaves megabytes free but held in each arena it touched: with dozens of
// threads, hundreds of megabytes that no live object uses. Eight arenas (as many as the event
// loops on a 16-core machine; the threads' caches of small blocks avoid their locks anyway)
// and blocks of 256 kB or more taken from and given back to the system directly keep the
// resident size near what is in use.
//
// An operator's own choice wins: with MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_ or any
// glibc.malloc tunable in GLIBC_TUNABLES set, nothing is changed.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace server {

inline constexpr int kMallocArenas = 8;
inline constexpr std::size_t kMallocMmapThreshold = 256 << 10;

struct MallocTuning {
  std::optional<int> arenas;
  std::optional<std::size_t> mmapThreshold;
};

// What to set given the environment `getenv` (null for an unset variable).
MallocTuning mallocTuningFor(const std::function<const char*(const char*)>& getenv);

// Applies `tuning`; call before any thread starts.
void applyMallocTuning(const MallocTuning& tuning);

}  // namespace server
