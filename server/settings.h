// What the service reads from its environment at start-up, beside its configuration file:
// the listening port, the HTTP server's event loops, time limits and connection cap, the
// database pool's bounds, and the bounds of one operation and of one Range header.
//
// Every variable is optional (unset or empty keeps the default) and read once. A value of
// the wrong form is an error that names the variable, what it wants and what it got:
//   HEADER_TIMEOUT: want a duration from 1ms to 24h such as 60, 0.5, 500ms, 10s or 2m, got "soon"
// and the service stops with exit status 1 before it touches the database.
//
// Durations are written either as seconds, with at most three decimals ("60", "0.25"), or as
// a whole number with the unit ms, s or m ("500ms", "10s", "2m").
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "graph/runtime/answer_budget.h"
#include "graph/runtime/operation_context.h"
#include "pkg/concurrency/fiber.h"
#include "pkg/database/limits.h"
#include "pkg/errors/errors.h"
#include "pkg/web/server_options.h"
#include "server/http_ranges.h"
#include "transport/graphql_server.h"

namespace server {

inline constexpr std::string_view kDefaultPort = "8080";

struct Settings {
  std::string port{kDefaultPort};  // PORT
  // IO_THREADS, HEADER_TIMEOUT, BODY_TIMEOUT, SEND_TIMEOUT, KEEPALIVE_TIMEOUT, DRAIN_TIMEOUT,
  // MAX_CONNECTIONS
  web::ServerOptions web;
  // DB_MAX_CONNECTIONS, DB_WAIT_TIMEOUT, DB_CONNECT_TIMEOUT, DB_STATEMENT_TIMEOUT,
  // DB_RETRY_WINDOW, DB_SYNC_WAIT
  database::Limits database;
  std::size_t maxFieldsInFlight = graph::runtime::kDefaultMaxFieldsInFlight;  // MAX_FIELDS_IN_FLIGHT
  std::size_t maxTaskFibers = concurrency::kDefaultMaxTaskFibers;             // MAX_TASK_FIBERS
  std::size_t maxSideBySideFields = graph::runtime::kDefaultMaxSideBySideFields;  // MAX_SIDE_BY_SIDE_FIELDS
  std::size_t maxAnswerBytes = graph::runtime::kDefaultMaxAnswerBytes;        // MAX_ANSWER_BYTES
  std::size_t maxRanges = kDefaultMaxRanges;                                  // MAX_RANGES
  std::size_t maxLargeBodyBytes = transport::kMaxLargeBodyBytesInFlight;      // MAX_LARGE_BODY_BYTES
  std::chrono::milliseconds largeBodyTimeout = transport::kLargeBodyTimeout;  // LARGE_BODY_TIMEOUT
  std::size_t queryCacheBytes = graph::runtime::kDefaultQueryCacheBytes;      // QUERY_CACHE_BYTES
};

// Reads one variable: null when it is unset.
using EnvironmentReader = std::function<const char*(const char* name)>;

// The settings of the environment `getenv`. `openFiles` is the process's limit of open
// descriptors, which bounds MAX_CONNECTIONS.
errors::Result<Settings> settingsFromEnvironment(const EnvironmentReader& getenv, std::size_t openFiles);

// A duration as written above; null for anything else (no range check).
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

}  // namespace server
