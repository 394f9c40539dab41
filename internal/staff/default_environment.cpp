// The environment of the running service, kept apart so that code with an environment of
// its own does not reach for the process-wide handles.
#include "internal/staff/staff.h"
#include "pkg/config/config.h"

namespace staff {

const Environment& defaultEnvironment() {
  static const Environment env{
      config::loadedSetting,
      nullptr,
      jwt::defaultEnvironment(),
  };
  return env;
}

}  // namespace staff
