/*
 * Finds, reads and parses the configuration file, then publishes the result as an immutable map.
 * Both load and reload finish the steps that report errors on local values and call replace last,
 * so such an error leaves the old map in place. The lock covers the map pointer but not the path,
 * which is why load must finish before other threads use the store.
 */
#include "pkg/config/store.h"

#include <system_error>
#include <utility>

#include "pkg/config/parse.h"
#include "pkg/files/whole_file.h"

namespace config {
namespace fs = std::filesystem;

errors::Result<std::string> findConfigFile(const fs::path& folder) {
  std::error_code ec;
  fs::path base = fs::absolute(folder, ec);
  if (ec) return {{}, errors::New("config: " + ec.message())};
  base = base.lexically_normal();

  auto usable = [](const fs::path& candidate) {
    std::error_code status_ec;
    fs::file_status st = fs::status(candidate, status_ec);  // follows symbolic links
    // A candidate whose status cannot be read is passed over, and the search goes on to the next
    // name.
    return !status_ec && fs::exists(st) && !fs::is_directory(st);
  };
  for (std::string_view ext : kExtensions) {
    fs::path candidate = base / (std::string(kBaseName) + "." + std::string(ext));
    if (usable(candidate)) return {candidate.string(), {}};
  }
  fs::path bare = base / std::string(kBaseName);
  if (usable(bare)) return {bare.string(), {}};
  return {{}, errors::New("config: no configuration file found in " + base.string())};
}

Store::Store() : contents_(std::make_shared<const Map>()) {}

Store::Store(Map contents) : contents_(std::make_shared<const Map>(std::move(contents))) {}

void Store::replace(Map contents) {
  // The new map is built before the lock is taken, so readers wait only for a pointer swap.
  std::shared_ptr<const Map> next = std::make_shared<const Map>(std::move(contents));
  {
    std::lock_guard lock(mutex_);
    contents_.swap(next);
  }
  // The previous map, if no reader holds it any more, is freed here, outside the lock.
}

errors::Error Store::load(const fs::path& folder) {
  auto found = findConfigFile(folder);
  if (found.err) return found.err;
  auto text = files::readWholeFile(found.value, kMaxFileSize);
  if (text.err) return text.err;
  auto parsed = parseDocument(text.value);
  if (parsed.err) return parsed.err;
  // Set only after parsing succeeds, so a failed first load leaves the path empty and reload
  // refuses to run.
  path_ = std::move(found.value);
  replace(std::move(parsed.value));
  return {};
}

errors::Error Store::reload() {
  if (path_.empty()) return errors::New("config: the store was not loaded from a file");
  auto text = files::readWholeFile(path_, kMaxFileSize);
  if (text.err) return text.err;
  if (text.value.empty()) return errors::New("config: " + path_ + " reads as empty");
  auto parsed = parseDocument(text.value);
  if (parsed.err) return parsed.err;
  replace(std::move(parsed.value));
  return {};
}

}  // namespace config
