// The configuration store: the file it was loaded from and its current contents.
//
// The contents are an immutable map that a reload replaces as a whole, by swapping one
// pointer under a lock; a reader takes a snapshot (a pointer copy under that lock) and
// so sees either the old map or the new one, never a mixture.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/config/value.h"
#include "pkg/errors/errors.h"

namespace config {

// The base name of the configuration file.
inline constexpr std::string_view kBaseName = "config";

// The extensions tried after kBaseName, in this order, before the bare base name.
inline constexpr std::array<std::string_view, 12> kExtensions = {
    "json", "toml", "yaml", "yml", "properties", "props", "prop", "hcl", "tfvars", "dotenv", "env", "ini"};

// Files larger than this are refused rather than read (a link to /dev/zero, say).
inline constexpr std::size_t kMaxFileSize = 64 * 1024 * 1024;

// Finds the configuration file in `folder`: the first of "config.<extension>" for the
// extensions above, then "config", that exists (following symbolic links) and is not a
// folder. The result is absolute and lexically normal.
errors::Result<std::string> findConfigFile(const std::filesystem::path& folder);

class Store {
 public:
  Store();                       // empty, not loaded from any file
  explicit Store(Map contents);  // fixed contents, not loaded from any file
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Finds the file in `folder` (made absolute), reads and parses it. On success the file's
  // path is remembered and its contents replace the store's; on failure nothing changes.
  // An empty file is a valid, empty configuration. Call before the store is shared.
  errors::Error load(const std::filesystem::path& folder);

  // Reads and parses the remembered file again. On success its contents replace the
  // store's as a whole; on failure the previous contents stay. A file that reads as
  // empty fails here: a truncating rewrite is seen as empty before its data arrives,
  // and its later events bring the new contents.
  errors::Error reload();

  // The remembered file: absolute and lexically normal; empty until load() succeeds.
  const std::string& path() const { return path_; }

  // The current contents; the snapshot stays valid and unchanged while it is held.
  std::shared_ptr<const Map> snapshot() const {
    std::lock_guard lock(mutex_);
    return contents_;
  }

  // Replaces the contents as a whole.
  void replace(Map contents);

 private:
  std::string path_;
  // A plain mutex rather than std::atomic<std::shared_ptr>, whose libstdc++ 12 version
  // ThreadSanitizer reports as racy. The critical section is one pointer copy.
  mutable std::mutex mutex_;
  std::shared_ptr<const Map> contents_;
};

}  // namespace config
