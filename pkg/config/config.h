// Configuration: one YAML file in the working directory, each key overridable by the
// environment variable named by the key in upper case, reloaded when the file changes.
//
// Every read goes to the store anew, so a reload takes effect at the next read. A read
// does no file I/O: it folds the key, asks the environment, and looks the key up in the
// store's current snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace config {

class Store;  // the file's location and its current contents (store.h)

// Reads one environment variable: its text, or null when it is not set.
using Environment = const char* (*)(const char* name);

// The process environment (getenv).
const char* processEnvironment(const char* name);

// Reads keys from a store, applying environment overrides.
//
// Lookup: the key is lower-cased; when the environment variable named by the key in
// upper case is set and not empty, its text is the value; otherwise the store's value
// of the lower-cased key; otherwise the key is absent.
class configReader {
 public:
  // `environment` null switches the environment override off.
  explicit configReader(const Store& store, Environment environment = processEnvironment)
      : store_(store), environment_(environment) {}

  // The value as text; an absent key gives "". Text is returned unchanged, an integer as
  // its decimal digits, a float in its shortest decimal form without an exponent, a
  // boolean as "true" or "false", and a list or map as "".
  std::string Get(std::string_view key) const;
  // The value as a signed machine-word integer; an absent or unparsable key gives 0.
  // An integer gives itself, a float its integer part, a boolean 1 or 0; text (and so
  // every environment value) is parsed as an integer after cutting a trailing "." and
  // zeros ("60.0"), with "0x", "0o", "0b" and a leading "0" choosing the base.
  std::int64_t GetInt(std::string_view key) const;

 private:
  const Store& store_;
  Environment environment_;
};

// The process-wide reader: null until Load succeeds, then set once and never replaced.
extern const configReader* Data;

// Data->Get(key), and "" while Data is null: the key reader of the service's default
// environments.
std::string loadedSetting(std::string_view key);

// Loads "config.<ext>" (or "config") from the working directory into a new store, sets
// Data and starts watching the file. On failure Data stays null and nothing is logged.
// When the file watch cannot be created the process exits with status 1.
// Once Data is set, further calls return at once and change nothing.
void Load();

}  // namespace config
