// Large documents that running operations still hold, found again by their text.
//
// A document too heavy for the query cache is parsed for its request and freed with its
// last operation. While any operation still runs it, a request with the same text can
// share it instead of parsing a second copy: a client repeating one huge document then
// holds one syntax tree, whatever the timing of its requests. Entries refer to documents
// weakly (they never keep one alive) and are keyed by the text's hash; a found document
// is compared with the text in full. Expired entries are swept as new ones come, so the
// table holds about as many entries as documents in use.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace graph::runtime {

template <class D>  // D has document->source().body(), the text it was parsed from
class LiveDocuments {
 public:
  // The live document parsed from `text`, or null.
  std::shared_ptr<const D> find(std::string_view text) const {
    const std::size_t h = std::hash<std::string_view>{}(text);
    std::shared_ptr<const D> live;
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(h);
      if (it == entries_.end()) return nullptr;
      live = it->second.lock();
    }
    // Compared outside the lock: the document is held, and its text with it.
    if (live == nullptr || live->document->source().body() != text) return nullptr;
    return live;
  }

  void remember(std::string_view text, const std::shared_ptr<const D>& document) {
    const std::size_t h = std::hash<std::string_view>{}(text);
    std::lock_guard lock(mu_);
    if (entries_.size() >= sweepAt_) {
      std::erase_if(entries_, [](const auto& e) { return e.second.expired(); });
      sweepAt_ = entries_.size() * 2 + kFirstSweep;
    }
    entries_[h] = document;
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  static constexpr std::size_t kFirstSweep = 16;
  mutable std::mutex mu_;
  std::unordered_map<std::size_t, std::weak_ptr<const D>> entries_;
  std::size_t sweepAt_ = kFirstSweep;
};

}  // namespace graph::runtime
