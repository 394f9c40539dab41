/*
 * Tests a cache bounded by entry count and, if asked, by bytes, which drops the least recently
 * used entry first. The table tests replay adds and gets on a fresh cache and compare the
 * surviving keys through present(). The threaded tests check the bounds while the cache is in use,
 * then its final state after all joins. The others cover return values, shared ownership of values
 * and lookup by string view.
 */
#include "graph/runtime/lru_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace graph::runtime {
namespace {

// The keys present, probed without changing the order.
std::vector<std::string> present(const LruCache<std::string>& c, const std::vector<std::string>& keys) {
  // The result follows the order of the keys argument, not recency, so expected lists are written
  // alphabetically. Probing with get instead would refresh each key.
  std::vector<std::string> out;
  for (const auto& k : keys) {
    if (c.contains(k)) out.push_back(k);
  }
  return out;
}

// In "refresh order chain" with capacity 2, reading a makes b the oldest, so c evicts b. Reading a
// again makes c the oldest, so d evicts c, leaving a and d.
TEST(LruCache, EvictsTheLeastRecentlyUsed) {
  struct Step {
    char op;  // 'a' add, 'g' get
    std::string key;
  };
  struct Case {
    const char* name;
    std::size_t capacity;
    std::vector<Step> steps;
    std::vector<std::string> want;  // of keys a..e
  };
  const std::vector<Case> cases = {
      {"fills up", 3, {{'a', "a"}, {'a', "b"}, {'a', "c"}}, {"a", "b", "c"}},
      {"oldest goes", 3, {{'a', "a"}, {'a', "b"}, {'a', "c"}, {'a', "d"}}, {"b", "c", "d"}},
      {"a hit refreshes", 3, {{'a', "a"}, {'a', "b"}, {'a', "c"}, {'g', "a"}, {'a', "d"}}, {"a", "c", "d"}},
      {"a miss refreshes nothing", 3, {{'a', "a"}, {'a', "b"}, {'a', "c"}, {'g', "e"}, {'a', "d"}}, {"b", "c", "d"}},
      {"re-adding refreshes", 3, {{'a', "a"}, {'a', "b"}, {'a', "c"}, {'a', "a"}, {'a', "d"}, {'a', "e"}}, {"a", "d", "e"}},
      {"capacity 1", 1, {{'a', "a"}, {'g', "a"}, {'a', "b"}}, {"b"}},
      {"capacity 1 same key", 1, {{'a', "a"}, {'a', "a"}}, {"a"}},
      {"capacity 0 stores nothing", 0, {{'a', "a"}, {'g', "a"}}, {}},
      {"refresh order chain", 2, {{'a', "a"}, {'a', "b"}, {'g', "a"}, {'a', "c"}, {'g', "a"}, {'a', "d"}}, {"a", "d"}},
  };
  const std::vector<std::string> all = {"a", "b", "c", "d", "e"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LruCache<std::string> cache(c.capacity);
    for (const auto& s : c.steps) {
      if (s.op == 'a') {
        // The value is derived from its key, so the read below notices an entry stored under the
        // wrong key.
        cache.add(s.key, "value of " + s.key);
      } else {
        (void)cache.get(s.key);
      }
    }
    EXPECT_EQ(present(cache, all), c.want);
    EXPECT_EQ(cache.size(), c.want.size());
    for (const auto& k : c.want) {
      auto v = cache.get(k);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, "value of " + k);
    }
  }
}

TEST(LruCache, WeighsEntriesByBytes) {
  struct Add {
    std::string key;  // keys of one byte, so that an entry weighs 1 + its value's bytes
    // This is the weight passed to add, not the real length of the stored string: "value of a" has
    // 10 bytes whatever is declared here.
    std::size_t valueBytes;
    // Refusing an entry that is too heavy, or replacing one, does not count as an eviction.
    bool evicts;
  };
  struct Case {
    const char* name;
    std::size_t capacity;
    // The first number bounds the total and the second a single entry, where 0 sets no limit per
    // entry.
    LruCache<std::string>::Bytes bytes;
    std::vector<Add> adds;
    std::vector<std::string> want;  // of keys a..e
    std::size_t wantBytes;
  };
  // In "evicts only as many as it must", a, b and c weigh 5 each and d weighs 25. The sum of 40
  // exceeds 30, so a and b go and exactly 30 remain. One byte more in d also costs c.
  const std::vector<Case> cases = {
      {"no bound counts only entries", 3, {}, {{"a", 1000, false}, {"b", 1000, false}}, {"a", "b"}, 2002},
      {"fits exactly", 10, {30, 0}, {{"a", 9, false}, {"b", 9, false}, {"c", 9, false}}, {"a", "b", "c"}, 30},
      {"one byte over evicts the oldest", 10, {30, 0}, {{"a", 9, false}, {"b", 9, false}, {"c", 10, true}},
       {"b", "c"}, 21},
      {"a heavy entry evicts several", 10, {30, 0}, {{"a", 4, false}, {"b", 4, false}, {"c", 4, false}, {"d", 25, true}},
       {"d"}, 26},
      {"evicts only as many as it must", 10, {30, 0},
       {{"a", 4, false}, {"b", 4, false}, {"c", 4, false}, {"d", 24, true}}, {"c", "d"}, 30},
      {"too heavy for one entry is not stored", 10, {30, 10}, {{"a", 4, false}, {"b", 10, false}}, {"a"}, 5},
      {"the largest entry allowed is stored", 10, {30, 10}, {{"a", 4, false}, {"b", 9, false}}, {"a", "b"}, 15},
      {"too heavy drops the key's earlier value", 10, {30, 10}, {{"a", 4, false}, {"a", 20, false}}, {}, 0},
      {"replacing reweighs", 10, {30, 0}, {{"a", 20, false}, {"b", 5, false}, {"a", 2, false}, {"c", 20, false}},
       {"a", "b", "c"}, 30},
      {"entries bound before bytes", 2, {1000, 0}, {{"a", 1, false}, {"b", 1, false}, {"c", 1, true}}, {"b", "c"}, 4},
      {"total alone bounds an entry", 10, {30, 100}, {{"a", 30, false}}, {}, 0},
  };
  const std::vector<std::string> all = {"a", "b", "c", "d", "e"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LruCache<std::string> cache(c.capacity, c.bytes);
    for (const auto& a : c.adds) {
      SCOPED_TRACE(a.key);
      EXPECT_EQ(cache.add(a.key, "value of " + a.key, a.valueBytes), a.evicts);
      // With no bound given, maxBytes() must still be at least the 2002 bytes held, so it cannot
      // report 0 there.
      EXPECT_LE(cache.bytes(), cache.maxBytes());
    }
    EXPECT_EQ(present(cache, all), c.want);
    EXPECT_EQ(cache.size(), c.want.size());
    EXPECT_EQ(cache.bytes(), c.wantBytes);
  }
}

TEST(LruCache, ConcurrentWeightedUseStaysWithinItsBytes) {
  constexpr std::size_t kBytes = 200;
  // At most 60 distinct keys are used by the threads, so the limit of 1000 entries is not reached
  // and the byte limits alone decide.
  LruCache<std::string> cache(1000, {kBytes, 50});
  std::atomic<int> over{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 20000; ++i) {
        const std::string key = "k" + std::to_string(rng() % 60);
        // Key bytes count too: "k7" with 48 weighs 50 and may be stored, with 49 it is refused.
        cache.add(key, "v", rng() % 60);
        if (cache.bytes() > kBytes) ++over;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(over.load(), 0);
  // Its count of bytes did not drift: fillers of 10 bytes each push everything else out,
  // and exactly 20 of them fit.
  char name[8];
  // "f000" has 4 bytes, plus 6 makes 10, and 200 / 10 gives 20 survivors. A count that had drifted
  // upwards would leave fewer of them.
  for (int k = 0; k < 100; ++k) {
    std::snprintf(name, sizeof name, "f%03d", k);
    cache.add(name, "v", 6);
  }
  EXPECT_EQ(cache.size(), 20u);
  EXPECT_EQ(cache.bytes(), kBytes);
  for (int k = 0; k < 60; ++k) EXPECT_FALSE(cache.contains("k" + std::to_string(k)));
}

TEST(LruCache, AddReportsEvictionAndReplacesValues) {
  LruCache<int> cache(2);
  EXPECT_FALSE(cache.add("a", 1));
  EXPECT_FALSE(cache.add("b", 2));
  EXPECT_FALSE(cache.add("a", 10));  // replaced, nothing evicted
  EXPECT_EQ(*cache.get("a"), 10);
  // Both the replacement and the read refreshed a, so b is the one to go.
  EXPECT_TRUE(cache.add("c", 3));
  EXPECT_EQ(cache.get("b"), nullptr);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.capacity(), 2u);
}

TEST(LruCache, AValueOutlivesItsEviction) {
  LruCache<std::vector<int>> cache(1);
  cache.add("doc", std::vector<int>{1, 2, 3});
  auto held = cache.get("doc");
  cache.add("other", std::vector<int>{4});
  EXPECT_EQ(cache.get("doc"), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held, (std::vector<int>{1, 2, 3}));
  // A shared value can also be put in directly and is handed out as the same object.
  auto shared = std::make_shared<const std::vector<int>>(std::vector<int>{7});
  cache.add("s", shared);
  // This compares pointers, so a cache that copied the vector would fail.
  EXPECT_EQ(cache.get("s"), shared);
}

TEST(LruCache, LooksUpByViewOfAnyBuffer) {
  LruCache<int> cache(4);
  // The key is a temporary that dies after this statement, so the cache has to own its copy.
  cache.add(std::string(5000, 'q'), 1);  // a long key such as a whole query text
  const std::string buffer = "xx" + std::string(5000, 'q') + "yy";
  // The view sits inside a larger buffer, so a hit depends on content and length, not on address
  // or a terminator.
  auto v = cache.get(std::string_view(buffer).substr(2, 5000));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, 1);
  EXPECT_EQ(cache.get(std::string_view(buffer).substr(2, 4999)), nullptr);
  EXPECT_EQ(cache.get(""), nullptr);
}

TEST(LruCache, ConcurrentUseKeepsSizeAndValuesConsistent) {
  constexpr std::size_t kCapacity = 10;
  constexpr int kThreads = 16;
  constexpr int kOps = 20000;
  LruCache<std::string> cache(kCapacity);
  std::atomic<int> wrong{0};
  std::atomic<int> hits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < kOps; ++i) {
        // Forty keys compete for ten places, which keeps evictions going during the reads.
        const std::string key = "k" + std::to_string(rng() % 40);
        if (rng() % 3 == 0) {
          cache.add(key, "v" + key);
        } else if (auto v = cache.get(key)) {
          ++hits;
          if (*v != "v" + key) ++wrong;
        }
        if (cache.size() > kCapacity) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(hits.load(), 0);
  EXPECT_EQ(cache.size(), kCapacity);
  // Every key reported present can be read, and exactly kCapacity of them are present.
  int found = 0;
  for (int k = 0; k < 40; ++k) {
    const std::string key = "k" + std::to_string(k);
    if (cache.contains(key)) {
      ++found;
      auto v = cache.get(key);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, "v" + key);
    }
  }
  EXPECT_EQ(found, static_cast<int>(kCapacity));
}

}  // namespace
}  // namespace graph::runtime
