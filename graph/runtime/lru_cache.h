// A fixed-capacity cache that evicts the least recently used entry, safe for concurrent
// use (one mutex).
//
// Keys are texts (for instance a whole query text, or a hash); lookups take a
// std::string_view and allocate nothing. Values are shared: get() hands out a
// std::shared_ptr<const V>, so a value stays usable by whoever holds it after it was
// evicted or replaced. get() on a hit and add() both make the entry the most recently used.
// A cache of capacity 0 stores nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace graph::runtime {

template <class V>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity) { index_.reserve(std::min<std::size_t>(capacity, 4096)); }

  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // The value stored under `key`, or null; a hit makes the entry the most recently used.
  std::shared_ptr<const V> get(std::string_view key) {
    const Key k{key, hashOf(key)};  // hashed before locking: long keys keep the lock short
    std::lock_guard lock(mu_);
    auto it = index_.find(k);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->value;
  }

  // Stores `value` under `key` as the most recently used entry, replacing an earlier value
  // of the key. Returns true when another entry was evicted to make room.
  bool add(std::string key, std::shared_ptr<const V> value) {
    if (capacity_ == 0) return false;
    std::shared_ptr<const V> released;  // a replaced or evicted value, freed after unlocking
    const std::size_t h = hashOf(key);
    std::lock_guard lock(mu_);
    changes_.fetch_add(1, std::memory_order_release);
    if (auto it = index_.find(Key{key, h}); it != index_.end()) {
      released = std::exchange(it->second->value, std::move(value));
      order_.splice(order_.begin(), order_, it->second);
      return false;
    }
    bool evicted = false;
    if (order_.size() >= capacity_) {
      // Reuse the least recently used node for the new entry.
      auto last = std::prev(order_.end());
      index_.erase(Key{last->key, last->hash});
      last->key = std::move(key);
      last->hash = h;
      released = std::exchange(last->value, std::move(value));
      order_.splice(order_.begin(), order_, last);
      evicted = true;
    } else {
      order_.push_front(Entry{std::move(key), h, std::move(value)});
    }
    index_.emplace(Key{order_.front().key, h}, order_.begin());
    return evicted;
  }

  bool add(std::string key, V value) { return add(std::move(key), std::make_shared<const V>(std::move(value))); }

  // Whether `key` is stored; does not change the order.
  bool contains(std::string_view key) const {
    const Key k{key, hashOf(key)};
    std::lock_guard lock(mu_);
    return index_.find(k) != index_.end();
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return order_.size();
  }
  std::size_t capacity() const { return capacity_; }

  // Counts the calls of add(): while it stays the same, no entry has been replaced or
  // evicted, so a value got earlier is still the one stored under its key.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  struct Entry {
    std::string key;
    std::size_t hash;
    std::shared_ptr<const V> value;
  };
  using List = std::list<Entry>;

  // A view of a key with its hash computed once.
  struct Key {
    std::string_view text;
    std::size_t hash;
    friend bool operator==(const Key& a, const Key& b) { return a.hash == b.hash && a.text == b.text; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept { return k.hash; }
  };
  static std::size_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

  const std::size_t capacity_;
  std::atomic<std::uint64_t> changes_{0};
  mutable std::mutex mu_;
  List order_;  // most recently used first
  // Keys are views of the entries' own keys, which list nodes keep in place.
  std::unordered_map<Key, typename List::iterator, KeyHash> index_;
};

}  // namespace graph::runtime
