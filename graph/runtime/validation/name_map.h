// A map from names to small values for the rules' bookkeeping (names seen so far,
// definitions by name), in insertion order. Documents name few things, so the map
// compares names one by one while it is small and adds a hash index once it grows; either
// way a lookup costs about one string comparison for the usual document.
//
//   NameMap<ast::Location> first(&ctx.memory());
//   auto [location, inserted] = first.tryEmplace(name, loc);   // location: the stored value
//   if (const ast::Location* seen = first.find(name)) ...
//
// Pointers to values stay valid until the next insertion.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <utility>
#include <vector>

namespace graph::runtime::validation {

// Name equality without a library call: names are short, and most differ early.
inline bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

template <class V>
class NameMap {
 public:
  explicit NameMap(std::pmr::memory_resource* memory) : entries_(memory), slots_(memory) {}

  // The value of `name`, or null.
  V* find(std::string_view name) {
    const uint32_t i = indexOf(name);
    return i != kNone ? &entries_[i].second : nullptr;
  }
  const V* find(std::string_view name) const { return const_cast<NameMap*>(this)->find(name); }
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // Inserts (name, value) unless the name is present; gives the stored value and whether
  // it was inserted.
  std::pair<V*, bool> tryEmplace(std::string_view name, V value) {
    const uint32_t i = indexOf(name);
    if (i != kNone) return {&entries_[i].second, false};
    entries_.emplace_back(name, std::move(value));
    const auto added = static_cast<uint32_t>(entries_.size() - 1);
    if (entries_.size() > kLinear) {
      if (entries_.size() * 2 > slots_.size()) {
        rehash();
      } else {
        place(added);
      }
    }
    return {&entries_.back().second, true};
  }

  // Sets the value of `name`, inserting it when absent.
  void set(std::string_view name, V value) {
    auto [stored, inserted] = tryEmplace(name, value);
    if (!inserted) *stored = std::move(value);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The entries in insertion order.
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr std::size_t kLinear = 12;

  // FNV-1a: names are short.
  static std::size_t hash(std::string_view name) {
    uint64_t h = 1469598103934665603ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  uint32_t indexOf(std::string_view name) const {
    if (!slots_.empty()) {
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t at = hash(name) & mask;; at = (at + 1) & mask) {
        const uint32_t i = slots_[at];
        if (i == kNone) return kNone;
        if (sameName(entries_[i].first, name)) return i;
      }
    }
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      if (sameName(entries_[i].first, name)) return i;
    }
    return kNone;
  }

  void place(uint32_t i) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash(entries_[i].first) & mask;
    while (slots_[at] != kNone) at = (at + 1) & mask;
    slots_[at] = i;
  }

  void rehash() {
    std::size_t size = 64;
    while (size < entries_.size() * 4) size *= 2;
    slots_.assign(size, kNone);
    for (uint32_t i = 0; i < entries_.size(); ++i) place(i);
  }

  std::pmr::vector<std::pair<std::string_view, V>> entries_;
  // Open addressing over entries_, once there are more than kLinear names: at most half full.
  std::pmr::vector<uint32_t> slots_;
};

// A set of names.
class NameSet {
 public:
  explicit NameSet(std::pmr::memory_resource* memory) : map_(memory) {}
  // True when the name was not in the set yet.
  bool insert(std::string_view name) { return map_.tryEmplace(name, true).second; }
  bool contains(std::string_view name) const { return map_.contains(name); }
  std::size_t size() const { return map_.size(); }

 private:
  NameMap<bool> map_;
};

}  // namespace graph::runtime::validation
