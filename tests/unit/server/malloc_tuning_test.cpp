/*
 * Checks that two allocator settings, the arena count and the mmap threshold, are proposed
 * together, and that neither is proposed once the environment already sets a malloc option.
 */
#include "server/malloc_tuning.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace server {
namespace {

TEST(MallocTuning, FewArenasAndDirectLargeBlocksUnlessTheOperatorChoseOtherwise) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool tuned;
  };
  const Case cases[] = {
      {"nothing set", {}, true},
      {"empty variables count as unset", {{"MALLOC_ARENA_MAX", ""}, {"GLIBC_TUNABLES", ""}}, true},
      {"tunables of other parts", {{"GLIBC_TUNABLES", "glibc.rtld.nns=4"}}, true},
      {"arena count chosen", {{"MALLOC_ARENA_MAX", "16"}}, false},
      {"mmap threshold chosen", {{"MALLOC_MMAP_THRESHOLD_", "65536"}}, false},
      {"a malloc tunable chosen", {{"GLIBC_TUNABLES", "glibc.rtld.nns=4:glibc.malloc.tcache_count=0"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup reads the row's map instead of the real environment, so the machine running the
    // test cannot affect the result. A null pointer stands for an unset variable.
    MallocTuning t = mallocTuningFor([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(t.arenas.has_value(), c.tuned);
    EXPECT_EQ(t.mmapThreshold.has_value(), c.tuned);
    if (c.tuned) {
      EXPECT_EQ(*t.arenas, 8);
      // 256 shifted left by 10 is 262144 bytes, or 256 KiB.
      EXPECT_EQ(*t.mmapThreshold, std::size_t{256} << 10);
    }
  }
}

}  // namespace
}  // namespace server
