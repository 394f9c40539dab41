/*
 * Builds the process-wide connection pool from the configuration and renders connection strings
 * and SQL text for people to read. InitDB() reads the keys, has settingsFromKeys() check them,
 * creates the pool and pings it, and any failure on the way ends the process. Code that uses the
 * global pool pointer has to run after InitDB() has returned.
 */
#include "pkg/database/database.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "pkg/config/config.h"

namespace database {

// Stays null until InitDB() has had an answer from the database, so a pool that failed its ping is
// not published here.
Pool* Handle = nullptr;

namespace {

// Ends start-up: the message as one log line, then exit status 2. Other threads (the
// configuration watch) may be running, so no static destructors run.
[[noreturn]] void fail(std::string_view message) {
  logging::print(message);
  logging::flush();
  // _exit() does not flush stdio buffers, so pending output would be lost without this.
  std::fflush(nullptr);
  ::_exit(2);
}

}  // namespace

std::string dataSourceName(const ConnectionKeys& keys) {
  std::string dsn;
  // The 9 counts the separators: ":" is 1, "@tcp(" is 5, ":" is 1 and ")/" is 2. User "app",
  // password "pw", host "db", port "3306" and name "shop" give 15 + 9 = 24 characters.
  dsn.reserve(keys.user.size() + keys.password.size() + keys.host.size() + keys.port.size() +
              keys.name.size() + 9);
  dsn.append(keys.user).append(":").append(keys.password).append("@tcp(");
  dsn.append(keys.host).append(":").append(keys.port).append(")/").append(keys.name);
  return dsn;
}

std::string redactedDataSourceName(const ConnectionKeys& keys) {
  // Works on a copy, so the caller's keys keep the real password; an empty password is shown as
  // "***" too.
  ConnectionKeys shown = keys;
  shown.password = "***";
  return dataSourceName(shown);
}

errors::Result<Settings> settingsFromKeys(const ConnectionKeys& keys) {
  Settings settings;
  settings.user = keys.user;
  settings.password = keys.password;
  settings.host = keys.host.empty() ? std::string("127.0.0.1") : keys.host;
  settings.database = keys.name;
  if (keys.port.empty()) {
    settings.port = 3306;
    return {std::move(settings), {}};
  }
  unsigned port = 0;
  const char* begin = keys.port.data();
  const char* end = begin + keys.port.size();
  auto [stop, ec] = std::from_chars(begin, end, port);
  // The whole text must be a number: "3306x" stops early, "-1" does not parse, and "70000" parses
  // but is out of range.
  if (ec != std::errc() || stop != end || port < 1 || port > 65535) {
    return {{}, errors::Error(fmt::format(
                    "invalid data source name: port {} is not a number from 1 to 65535",
                    logging::quote(keys.port)))};
  }
  settings.port = port;
  return {std::move(settings), {}};
}

void InitDB() { InitDB(Limits{}); }

void InitDB(const Limits& limits) {
  initClientLibrary();
  if (!config::Data) fail("database: the configuration is not loaded");
  ConnectionKeys keys;
  keys.user = config::Data->Get("DBuser");
  keys.password = config::Data->Get("DBpass");
  keys.host = config::Data->Get("DBhost");
  keys.port = config::Data->Get("DBport");
  keys.name = config::Data->Get("DBname");
  // Kept for a debugger's eyes; never logged, since it holds the password.
  static std::string dsn;
  dsn = dataSourceName(keys);

  auto settings = settingsFromKeys(keys);
  if (settings.err) fail(settings.err.message());
  auto* pool = new Pool(std::move(settings.value), limits);
  if (errors::Error err = pool->ping()) fail(err.message());
  Handle = pool;
}

namespace sql_log {

// Puts rendered arguments in place of the question marks: "a = ? AND b = ?" with "1" and "2"
// becomes "a = 1 AND b = 2". If arguments run out, the remaining marks are dropped with nothing in
// their place.
std::string build(std::string_view query, std::span<const std::string> rendered) {
  std::string out;
  out.reserve(query.size());
  std::size_t index = 0;
  // Piece i of the statement (the text between placeholders) is followed by argument i.
  for (;;) {
    std::size_t mark = query.find('?');
    // Without a further mark the position is npos, and substr then takes the whole remainder.
    out.append(query.substr(0, mark));
    if (index < rendered.size()) out.append(rendered[index]);
    ++index;
    if (mark == std::string_view::npos) break;
    query.remove_prefix(mark + 1);
  }
  return out;
}

}  // namespace sql_log

}  // namespace database
