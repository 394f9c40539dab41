// A cache bounded by its number of entries and, optionally, by their bytes, that evicts the
// least recently used entries; safe for concurrent use (one mutex).
//
// Keys are texts (for instance a whole query text, or a hash); lookups take a
// std::string_view and allocate nothing. Values are shared: get() hands out a
// std::shared_ptr<const V>, so a value stays usable by whoever holds it after it was
// evicted or replaced. get() on a hit and add() both make the entry the most recently used.
// A cache of capacity 0 stores nothing.
//
// With a byte bound, every entry weighs its key's length plus the bytes the caller states
// for its value; entries are evicted until the new one fits, and a value heavier than the
// largest allowed entry is not stored at all (a single huge value would otherwise push out
// everything else and hold its memory until something replaced it).
//   LruCache<Doc> cache(1000, LruCache<Doc>::Bytes{32 << 20, 2 << 20});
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
  // A bound on the weight of all entries together and of one entry (0: none).
  struct Bytes {
    std::size_t total = 0;
    std::size_t perEntry = 0;
  };

  explicit LruCache(std::size_t capacity, Bytes bytes = {})
      : capacity_(capacity),
        maxBytes_(bytes.total == 0 ? SIZE_MAX : bytes.total),
        maxEntryBytes_(std::min(bytes.perEntry == 0 ? SIZE_MAX : bytes.perEntry, maxBytes_)) {
    index_.reserve(std::min<std::size_t>(capacity, 4096));
  }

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
  // of the key; `valueBytes` is what the value weighs besides its key. Returns true when
  // another entry was evicted to make room. A value too heavy to keep is not stored (an
  // earlier value of its key is dropped too: it is no longer the current one).
  bool add(std::string key, std::shared_ptr<const V> value, std::size_t valueBytes = 0) {
    if (capacity_ == 0) return false;
    const std::size_t h = hashOf(key);
    const std::size_t weight = key.size() + valueBytes;
    List dropped;  // entries replaced or evicted, freed after unlocking
    std::lock_guard lock(mu_);
    changes_.fetch_add(1, std::memory_order_release);
    if (auto it = index_.find(Key{key, h}); it != index_.end()) {
      auto node = it->second;
      index_.erase(it);
      bytes_ -= node->weight;
      dropped.splice(dropped.end(), order_, node);
    }
    if (weight > maxEntryBytes_) return false;
    bool evicted = false;
    while (!order_.empty() && (order_.size() >= capacity_ || bytes_ + weight > maxBytes_)) {
      auto last = std::prev(order_.end());
      index_.erase(Key{last->key, last->hash});
      bytes_ -= last->weight;
      dropped.splice(dropped.end(), order_, last);
      evicted = true;
    }
    if (dropped.empty()) {
      order_.push_front(Entry{std::move(key), h, weight, std::move(value)});
    } else {
      // Reuse a dropped node for the new entry; its old value goes with `value`.
      auto node = dropped.begin();
      node->key = std::move(key);
      node->hash = h;
      node->weight = weight;
      std::swap(node->value, value);
      order_.splice(order_.begin(), dropped, node);
    }
    bytes_ += weight;
    index_.emplace(Key{order_.front().key, h}, order_.begin());
    return evicted;
  }

  bool add(std::string key, V value, std::size_t valueBytes = 0) {
    return add(std::move(key), std::make_shared<const V>(std::move(value)), valueBytes);
  }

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
  // The weight of the entries stored (keys plus the bytes stated for their values).
  std::size_t bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
  }
  // The bounds on all entries' weight and on one entry's (SIZE_MAX: none).
  std::size_t maxBytes() const { return maxBytes_; }
  std::size_t maxEntryBytes() const { return maxEntryBytes_; }

  // Counts the calls of add(): while it stays the same, no entry has been replaced or
  // evicted, so a value got earlier is still the one stored under its key.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  struct Entry {
    std::string key;
    std::size_t hash;
    std::size_t weight;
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
  const std::size_t maxBytes_;
  const std::size_t maxEntryBytes_;
  std::size_t bytes_ = 0;  // under mu_
  std::atomic<std::uint64_t> changes_{0};
  mutable std::mutex mu_;
  List order_;  // most recently used first
  // Keys are views of the entries' own keys, which list nodes keep in place.
  std::unordered_map<Key, typename List::iterator, KeyHash> index_;
};

}  // namespace graph::runtime
