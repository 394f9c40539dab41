#include "graph/runtime/lru_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace graph::runtime {
namespace {

// The keys present, probed without changing the order.
std::vector<std::string> present(const LruCache<std::string>& c, const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    if (c.contains(k)) out.push_back(k);
  }
  return out;
}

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

TEST(LruCache, AddReportsEvictionAndReplacesValues) {
  LruCache<int> cache(2);
  EXPECT_FALSE(cache.add("a", 1));
  EXPECT_FALSE(cache.add("b", 2));
  EXPECT_FALSE(cache.add("a", 10));  // replaced, nothing evicted
  EXPECT_EQ(*cache.get("a"), 10);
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
  EXPECT_EQ(cache.get("s"), shared);
}

TEST(LruCache, LooksUpByViewOfAnyBuffer) {
  LruCache<int> cache(4);
  cache.add(std::string(5000, 'q'), 1);  // a long key such as a whole query text
  const std::string buffer = "xx" + std::string(5000, 'q') + "yy";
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
