#include "pkg/config/config.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "pkg/config/convert.h"
#include "pkg/config/store.h"
#include "pkg/config/watcher.h"
#include "pkg/log/log.h"
#include "pkg/text/ascii.h"

namespace config {

const configReader* Data = nullptr;

std::string loadedSetting(std::string_view key) {
  const configReader* data = Data;
  return data != nullptr ? data->Get(key) : std::string();
}

namespace {

// A key folded to one ASCII case, NUL-terminated. Keys of ordinary length stay in a
// buffer of their own, so a read allocates nothing for them.
class FoldedKey {
 public:
  FoldedKey(std::string_view key, bool upper) {
    char* out = key.size() < inline_.size() ? inline_.data() : (heap_.resize(key.size()), heap_.data());
    for (size_t i = 0; i < key.size(); ++i) {
      out[i] = upper ? text::asciiUpper(key[i]) : text::asciiLower(key[i]);
    }
    if (out == inline_.data()) inline_[key.size()] = '\0';
    data_ = out;
    size_ = key.size();
  }
  FoldedKey(const FoldedKey&) = delete;
  FoldedKey& operator=(const FoldedKey&) = delete;

  const char* c_str() const { return data_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  std::array<char, 48> inline_;
  std::string heap_;
  const char* data_ = nullptr;
  size_t size_ = 0;
};

// A name the environment can hold: not empty, without "=" and NUL.
bool isVariableName(std::string_view key) {
  return !key.empty() && key.find('=') == std::string_view::npos && key.find('\0') == std::string_view::npos;
}

// What a lookup found: the environment's text, or a value in a snapshot held alive here.
struct Found {
  const char* environment = nullptr;
  std::shared_ptr<const Map> snapshot;
  const Value* value = nullptr;
};

Found lookUp(const Store& store, Environment environment, std::string_view key) {
  Found found;
  if (environment != nullptr && isVariableName(key)) {
    FoldedKey name(key, /*upper=*/true);
    const char* text = environment(name.c_str());
    if (text != nullptr && *text != '\0') {
      found.environment = text;
      return found;
    }
  }
  FoldedKey lower(key, /*upper=*/false);
  found.snapshot = store.snapshot();
  auto it = found.snapshot->find(lower.view());
  if (it != found.snapshot->end()) found.value = &it->second;
  return found;
}

std::mutex& loadMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

const char* processEnvironment(const char* name) { return std::getenv(name); }

std::string configReader::Get(std::string_view key) const {
  Found found = lookUp(store_, environment_, key);
  if (found.environment != nullptr) return found.environment;
  if (found.value != nullptr) return textOf(*found.value);
  return {};
}

std::int64_t configReader::GetInt(std::string_view key) const {
  Found found = lookUp(store_, environment_, key);
  if (found.environment != nullptr) return integerOfText(found.environment);
  if (found.value != nullptr) return integerOf(*found.value);
  return 0;
}

void Load() {
  std::lock_guard lock(loadMutex());
  if (Data != nullptr) return;

  std::error_code ec;
  std::filesystem::path folder = std::filesystem::current_path(ec);
  if (ec) return;
  auto store = std::make_unique<Store>();
  if (store->load(folder)) return;

  // From here on the store, the reader and the watcher live until the process ends.
  Store* kept = store.release();
  Data = new configReader(*kept);
  auto watcher = Watcher::start(*kept, logFileChanged);
  if (watcher.err) {
    logging::flush();
    std::exit(1);
  }
  Watcher::keepForProcess(std::move(watcher.value));
}

}  // namespace config
