// Configuration: one YAML file in the working directory, each key overridable by the
// environment variable named by the key in upper case, reloaded when the file changes.
//
// Every read goes to the store anew, so a reload takes effect at the next read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace config {

class Store;  // the loaded key/value contents (config.cpp)

// Reads keys from a store, applying environment overrides.
class configReader {
 public:
  explicit configReader(const Store& store) : store_(store) {}

  // The value as text; an absent key gives "".
  std::string Get(std::string_view key) const;
  // The value as a signed machine-word integer; an absent or unparsable key gives 0.
  std::int64_t GetInt(std::string_view key) const;

 private:
  const Store& store_;
};

// The process-wide reader: null until Load succeeds, then set once and never replaced.
extern const configReader* Data;

// Loads "config.<ext>" (or "config") from the working directory into a new store, sets
// Data and starts watching the file. On failure Data stays null and nothing is logged.
// When the file watch cannot be created the process exits with status 1.
void Load();

}  // namespace config
