#include "pkg/database/limits.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "pkg/log/log.h"

namespace database {
namespace {

// A bound beyond a day is surely a typing error.
constexpr Limits::Duration kLongest = std::chrono::hours(24);

std::optional<std::uint64_t> wholeNumber(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

errors::Error invalid(const char* name, const char* value, std::string_view want) {
  return errors::Error(fmt::format("{}: want {}, got {}", name, want, logging::quote(value)));
}

}  // namespace

std::optional<Limits::Duration> parseDuration(std::string_view text) {
  struct Unit {
    std::string_view suffix;
    std::uint64_t millis;
  };
  // "ms" before "m" and "s", so that the longest suffix wins.
  for (Unit unit : {Unit{"ms", 1}, Unit{"s", 1000}, Unit{"m", 60000}}) {
    if (text.size() <= unit.suffix.size() || !text.ends_with(unit.suffix)) continue;
    std::optional<std::uint64_t> count = wholeNumber(text.substr(0, text.size() - unit.suffix.size()));
    if (!count) return std::nullopt;
    if (*count > static_cast<std::uint64_t>(kLongest.count()) / unit.millis) return std::nullopt;
    return Limits::Duration(*count * unit.millis);
  }
  return std::nullopt;
}

std::string durationText(Limits::Duration duration) {
  const auto ms = duration.count();
  if (ms % 60000 == 0 && ms >= 60000) return fmt::format("{}m", ms / 60000);
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms > 1000 && ms % 100 == 0) return fmt::format("{}.{}s", ms / 1000, (ms % 1000) / 100);
  return fmt::format("{}ms", ms);
}

errors::Result<Limits> limitsFromEnvironment(const std::function<const char*(const char*)>& getenv) {
  Limits limits;
  auto value = [&](const char* name) -> const char* {
    const char* text = getenv(name);
    return (text == nullptr || *text == '\0') ? nullptr : text;
  };
  if (const char* text = value("DB_MAX_CONNECTIONS")) {
    std::optional<std::uint64_t> count = wholeNumber(text);
    if (!count || *count < 1 || *count > 10000) {
      return {{}, invalid("DB_MAX_CONNECTIONS", text, "a whole number from 1 to 10000")};
    }
    limits.maxOpen = static_cast<std::size_t>(*count);
  }
  struct Bound {
    const char* name;
    Limits::Duration* target;
    bool zeroAllowed;
  };
  for (Bound bound : {Bound{"DB_WAIT_TIMEOUT", &limits.waitTimeout, false},
                      Bound{"DB_CONNECT_TIMEOUT", &limits.connectTimeout, false},
                      Bound{"DB_STATEMENT_TIMEOUT", &limits.statementTimeout, false},
                      Bound{"DB_RETRY_WINDOW", &limits.retryWindow, true}}) {
    const char* text = value(bound.name);
    if (text == nullptr) continue;
    std::optional<Limits::Duration> duration = parseDuration(text);
    if (!duration || (*duration == Limits::Duration::zero() && !bound.zeroAllowed)) {
      return {{}, invalid(bound.name, text,
                          bound.zeroAllowed ? "a duration such as 2s or 500ms (0s: no retries)"
                                            : "a duration above zero such as 10s or 500ms, at most 24h")};
    }
    *bound.target = *duration;
  }
  if (const char* text = value("DB_SYNC_WAIT")) {
    std::optional<std::uint64_t> mask = wholeNumber(text);
    if (!mask || *mask > 15) return {{}, invalid("DB_SYNC_WAIT", text, "a whole number from 0 to 15")};
    limits.syncWait = static_cast<int>(*mask);
  }
  return {std::move(limits), {}};
}

}  // namespace database
