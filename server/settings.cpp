/*
 * Turns environment variables into a Settings value, starting from the defaults and replacing a
 * field when its variable is set, not empty and well formed. A Reader parses each value, checks
 * its range and writes the target, or records the fault; after the first fault the remaining reads
 * change nothing. The reads run in a fixed sequence because the bound for connections depends on
 * the thread count read before it.
 */
#include "server/settings.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "pkg/log/log.h"
#include "pkg/web/server.h"

namespace server {
namespace {

using std::chrono::milliseconds;

// A bound beyond a day is surely a typing error.
constexpr milliseconds kLongest = std::chrono::hours(24);

constexpr std::string_view kDurationWanted = "a duration from 1ms to 24h such as 60, 0.5, 500ms, 10s or 2m";

std::optional<std::uint64_t> wholeNumber(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts no sign or leading blank for an unsigned type and stops at the first other
  // character, so "12x" fails the end test and a value beyond 64 bits fails through ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Seconds with at most three decimals: "60", "0.25".
std::optional<milliseconds> decimalSeconds(std::string_view text) {
  // Without a point, find gives npos and substr takes the whole text. Digits are needed on both
  // sides of a point: ".5" and "5." are refused.
  const std::size_t point = text.find('.');
  std::optional<std::uint64_t> whole = wholeNumber(text.substr(0, point));
  // This compares seconds with a count of milliseconds (86,400,000), so it only keeps the
  // multiplication from overflowing; Reader::duration applies the exact limit of a day.
  if (!whole || *whole > static_cast<std::uint64_t>(kLongest.count())) return std::nullopt;
  std::uint64_t millis = *whole * 1000;
  if (point != std::string_view::npos) {
    const std::string_view decimals = text.substr(point + 1);
    if (decimals.empty() || decimals.size() > 3 || !wholeNumber(decimals)) return std::nullopt;
    std::uint64_t fraction = *wholeNumber(decimals);
    // Scales by the number of digits written, so leading zeros count: "5" becomes 500, "05"
    // becomes 50 and "005" stays 5.
    for (std::size_t i = decimals.size(); i < 3; ++i) fraction *= 10;
    millis += fraction;
  }
  return milliseconds(millis);
}

// Reads the variables one by one; the first of the wrong form is the error.
class Reader {
 public:
  // Keeps a reference, so the environment reader must outlive this object.
  explicit Reader(const EnvironmentReader& getenv) : getenv_(getenv) {}

  const errors::Error& error() const { return error_; }

  // A whole number from `low` to `high`.
  template <class T>
  void whole(const char* name, std::uint64_t low, std::uint64_t high, T& target) {
    const char* text = value(name);
    if (text == nullptr) return;
    std::optional<std::uint64_t> n = wholeNumber(text);
    if (!n || *n < low || *n > high) return refuse(name, text, fmt::format("a whole number from {} to {}", low, high));
    // The cast is unchecked: `high` must fit in T.
    target = static_cast<T>(*n);
  }

  // A duration above zero, or from zero when `zeroAllowed`, and at most a day.
  void duration(const char* name, milliseconds& target, bool zeroAllowed = false) {
    const char* text = value(name);
    if (text == nullptr) return;
    std::optional<milliseconds> d = parseDuration(text);
    if (!d || *d > kLongest || (d->count() == 0 && !zeroAllowed)) {
      return refuse(name, text, zeroAllowed ? std::string(kDurationWanted) + " (0: none)" : std::string(kDurationWanted));
    }
    target = *d;
  }

  // Any text that is not empty.
  void text(const char* name, std::string& target) {
    if (const char* text = value(name)) target = text;
  }

 private:
  const char* value(const char* name) {
    if (error_) return nullptr;  // only the first fault is told
    const char* text = getenv_(name);
    // An empty variable is treated like an unset one, so the target keeps its default.
    return text == nullptr || *text == '\0' ? nullptr : text;
  }

  void refuse(const char* name, const char* text, std::string_view wanted) {
    error_ = errors::Error(fmt::format("{}: want {}, got {}", name, wanted, logging::quote(text)));
  }

  const EnvironmentReader& getenv_;
  errors::Error error_;
};

}  // namespace

std::optional<milliseconds> parseDuration(std::string_view text) {
  struct Unit {
    std::string_view suffix;
    std::uint64_t millis;
  };
  // "ms" before "m" and "s", so that the longest suffix wins.
  for (Unit unit : {Unit{"ms", 1}, Unit{"s", 1000}, Unit{"m", 60000}}) {
    if (text.size() <= unit.suffix.size() || !text.ends_with(unit.suffix)) continue;
    // Only whole counts may carry a unit: "1500ms" is accepted, "1.5s" is not.
    std::optional<std::uint64_t> count = wholeNumber(text.substr(0, text.size() - unit.suffix.size()));
    // A guard against overflow, one unit looser than a day: "1441m" passes here as 86,460,000 ms
    // and is refused in Reader::duration.
    if (!count || *count > static_cast<std::uint64_t>(kLongest.count()) / unit.millis + 1) return std::nullopt;
    return milliseconds(*count * unit.millis);
  }
  return decimalSeconds(text);
}

errors::Result<Settings> settingsFromEnvironment(const EnvironmentReader& getenv, std::size_t openFiles) {
  Settings s;
  Reader read(getenv);
  read.text("PORT", s.port);

  read.whole("IO_THREADS", 1, 1024, s.web.ioThreads);
  // Read through a plain number that starts at the default, so an unset variable writes the same
  // value back.
  std::uint64_t spinMicroseconds = static_cast<std::uint64_t>(s.web.loopSpin.count());
  read.whole("LOOP_SPIN_MICROSECONDS", 0, 100000, spinMicroseconds);
  s.web.loopSpin = std::chrono::microseconds(spinMicroseconds);
  read.duration("HEADER_TIMEOUT", s.web.headerTimeout);
  read.duration("BODY_TIMEOUT", s.web.bodyTimeout);
  read.duration("SEND_TIMEOUT", s.web.sendTimeout);
  read.duration("KEEPALIVE_TIMEOUT", s.web.keepAliveTimeout);
  read.duration("DRAIN_TIMEOUT", s.web.drainTimeout);
  // Zero threads stands for the server's default count, which is needed as a real number for the
  // bound below.
  const std::size_t loops = s.web.ioThreads == 0 ? web::Server::defaultIoThreads() : s.web.ioThreads;
  read.whole("MAX_CONNECTIONS", 1, web::largestMaxConnections(openFiles, loops), s.web.maxConnections);

  read.whole("DB_MAX_CONNECTIONS", 1, 10000, s.database.maxOpen);
  read.duration("DB_WAIT_TIMEOUT", s.database.waitTimeout);
  read.duration("DB_CONNECT_TIMEOUT", s.database.connectTimeout);
  read.duration("DB_STATEMENT_TIMEOUT", s.database.statementTimeout);
  read.duration("DB_RETRY_WINDOW", s.database.retryWindow, true);
  // Zero is a valid setting, so -1, outside the accepted range, marks a variable that was not
  // given and leaves the database's own default in place.
  int syncWait = -1;
  read.whole("DB_SYNC_WAIT", 0, 15, syncWait);
  if (syncWait >= 0) s.database.syncWait = syncWait;

  read.whole("MAX_FIELDS_IN_FLIGHT", 1, 1024, s.maxFieldsInFlight);
  read.whole("MAX_TASK_FIBERS", 1, 16384, s.maxTaskFibers);
  read.whole("MAX_SIDE_BY_SIDE_FIELDS", 0, 16384, s.maxSideBySideFields);
  read.whole("MAX_ANSWER_BYTES", 1024, std::uint64_t{1} << 40, s.maxAnswerBytes);
  read.whole("MAX_RANGES", 1, 10000, s.maxRanges);
  read.whole("MAX_LARGE_BODY_BYTES", std::uint64_t{1} << 20, std::uint64_t{1} << 40, s.maxLargeBodyBytes);
  read.duration("LARGE_BODY_TIMEOUT", s.largeBodyTimeout);
  read.whole("QUERY_CACHE_BYTES", std::uint64_t{1} << 20, std::uint64_t{1} << 40, s.queryCacheBytes);

  // On a fault the caller gets untouched defaults beside the error, not a half-read configuration.
  if (read.error()) return {Settings{}, read.error()};
  return {std::move(s), {}};
}

}  // namespace server
