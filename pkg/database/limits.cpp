/*
 * Words a duration without rounding, trying coarser units first.
 */
#include "pkg/database/limits.h"

#include <fmt/format.h>

namespace database {

std::string durationText(Limits::Duration duration) {
  const auto ms = duration.count();
  // Zero fails the lower bound and becomes "0s".
  if (ms % 60000 == 0 && ms >= 60000) return fmt::format("{}m", ms / 60000);
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  // 1500 gives "1.5s"; 1250 falls through to "1250ms".
  if (ms > 1000 && ms % 100 == 0) return fmt::format("{}.{}s", ms / 1000, (ms % 1000) / 100);
  return fmt::format("{}ms", ms);
}

}  // namespace database
