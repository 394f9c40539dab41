// The environment of the running service: the process-wide configuration and the
// system clock. Kept apart from the token code so that code using its own
// environment does not depend on the configuration store.
#include "pkg/config/config.h"
#include "pkg/jwt/jwt.h"

namespace jwt {

const Environment& defaultEnvironment() {
  static const Environment env{
      [](std::string_view key) {
        const config::configReader* data = config::Data;
        return data != nullptr ? data->Get(key) : std::string();
      },
      [](std::string_view key) -> std::int64_t {
        const config::configReader* data = config::Data;
        return data != nullptr ? data->GetInt(key) : 0;
      },
      [] { return std::chrono::system_clock::now(); },
  };
  return env;
}

}  // namespace jwt
