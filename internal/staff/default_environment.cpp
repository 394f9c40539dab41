// The environment of the running service, kept apart so that code with an environment of
// its own does not reach for the process-wide handles.
#include "internal/staff/staff.h"
#include "pkg/config/config.h"

namespace staff {

const Environment& defaultEnvironment() {
  static const Environment env{
      [](std::string_view key) {
        const config::configReader* data = config::Data;
        return data != nullptr ? data->Get(key) : std::string();
      },
      nullptr,
      jwt::defaultEnvironment(),
  };
  return env;
}

}  // namespace staff
