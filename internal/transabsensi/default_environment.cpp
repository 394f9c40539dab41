// The environment of the running service, kept apart so that code with an environment of
// its own does not reach for the process-wide handles.
#include "internal/transabsensi/transabsensi.h"
#include "pkg/config/config.h"

namespace transabsensi {

const Environment& defaultEnvironment() {
  static const Environment env{
      config::loadedSetting,
      nullptr,
      [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local;
      },
  };
  return env;
}

}  // namespace transabsensi
