// The attendance database: the process-wide connection pool and SQL statement logging.
//
// `InitDB` runs once at start-up: it reads the connection keys from the configuration,
// opens the pool and checks that the server answers, then publishes the pool as `Handle`.
// The domain operations run their statements through `Handle` and write them to the log
// with `LogSQL`.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "pkg/database/pool.h"
#include "pkg/errors/errors.h"
#include "pkg/log/log.h"

namespace database {

// The process-wide pool: null until InitDB succeeds, then set once and never replaced.
extern Pool* Handle;

// Opens the database named by the configuration keys DBuser, DBpass, DBhost, DBport and
// DBname (read once, in that order) and pings it. On success sets Handle. On failure writes
// the error's text as one log line and ends the process with exit status 2. The pool gets
// `limits` (the defaults of limits.h unless given); the ping is bounded by its connect and
// statement time-outs.
void InitDB();
void InitDB(const Limits& limits);

// The connection keys as read from the configuration.
struct ConnectionKeys {
  std::string user;
  std::string password;
  std::string host;
  std::string port;
  std::string name;
};

// "user:password@tcp(host:port)/name", the pieces joined without any escaping.
std::string dataSourceName(const ConnectionKeys& keys);
// The same with the password replaced by "***", for messages.
std::string redactedDataSourceName(const ConnectionKeys& keys);

// The settings to connect with. An empty host means 127.0.0.1 and an empty port 3306; a
// port that is not a decimal number from 1 to 65535 is an error.
errors::Result<Settings> settingsFromKeys(const ConnectionKeys& keys);

// ---- SQL statement logging ----

namespace sql_log {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The text written in place of one "?".
template <class T>
std::string render(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? render(*value) : std::string("NULL");
  } else if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
    return "NULL";
  } else if constexpr (std::is_same_v<T, bool>) {
    return logging::boolText(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return fmt::format("{}", static_cast<long long>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return fmt::format("{}", static_cast<unsigned long long>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return logging::fixed6(static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return logging::quote(std::string_view(value));
  } else {
    static_assert(fmt::is_formattable<T>::value, "LogSQL: argument type has no text form");
    return logging::quote(fmt::format("{}", value));
  }
}

// The statement cut at every "?" into pieces, each piece i followed by rendered[i] when
// there is one: placeholders beyond the arguments vanish, one argument beyond them is
// written at the end, and further ones are dropped.
std::string build(std::string_view query, std::span<const std::string> rendered);

}  // namespace sql_log

// Writes the statement to the log as one entry, with the arguments in place of its "?"
// placeholders. Every "?" counts, also one inside a quoted SQL literal. Renderings:
// integers in decimal, booleans as true/false, doubles with six decimals, texts quoted
// with escapes, an absent std::optional as NULL.
template <class... Args>
void LogSQL(std::string_view query, const Args&... args) {
  std::array<std::string, sizeof...(Args)> rendered{sql_log::render(args)...};
  logging::print(sql_log::build(query, rendered));
}

}  // namespace database
