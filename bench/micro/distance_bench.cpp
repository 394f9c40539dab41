// Distance checks per second against a real MariaDB, at 1, 8 and 64 concurrent callers
// sharing one pool, as request threads share database::Handle.
//
// Environment: ATTENDANCE_BENCH_DB_PORT (required; without it the benchmark is skipped),
// ATTENDANCE_BENCH_DB_HOST (127.0.0.1), ATTENDANCE_BENCH_DB_NAME (attendance_bench),
// ATTENDANCE_BENCH_DB_USER (app), ATTENDANCE_BENCH_DB_PASSWORD (apppw). The database holds
// db/schema.sql and db/sample.sql.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/transabsensi/transabsensi.h"
#include "pkg/database/pool.h"
#include "pkg/log/log.h"

namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// The shared pool, or null (with the reason) when no database is configured.
database::Pool* sharedPool(std::string* reason) {
  static std::once_flag once;
  static std::unique_ptr<database::Pool> pool;
  static std::string why;
  std::call_once(once, [] {
    // Each check writes three statement lines; they are formatted as always but dropped
    // here, so that the terminal does not take part in the measurement.
    logging::setWriter([](std::string_view) {});
    const std::string port = envOr("ATTENDANCE_BENCH_DB_PORT", "");
    unsigned number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size()) {
      why = "ATTENDANCE_BENCH_DB_PORT is not set to a port: no database to measure against "
            "(bench/micro.sh starts one)";
      return;
    }
    database::Settings settings;
    settings.host = envOr("ATTENDANCE_BENCH_DB_HOST", "127.0.0.1");
    settings.port = number;
    settings.user = envOr("ATTENDANCE_BENCH_DB_USER", "app");
    settings.password = envOr("ATTENDANCE_BENCH_DB_PASSWORD", "apppw");
    settings.database = envOr("ATTENDANCE_BENCH_DB_NAME", "attendance_bench");
    pool = std::make_unique<database::Pool>(settings);
    if (errors::Error err = pool->ping()) {
      why = "database: " + err.message();
      pool.reset();
    }
  });
  *reason = why;
  return pool.get();
}

void BM_CheckDistance(benchmark::State& state) {
  std::string reason;
  database::Pool* pool = sharedPool(&reason);
  if (pool == nullptr) {
    state.SkipWithError(reason.c_str());
    return;
  }
  transabsensi::Environment env = transabsensi::defaultEnvironment();
  env.pool = pool;
  for (auto _ : state) {
    auto got = transabsensi::CheckDistance("S1", "C1", "-6.176000", "106.828000", env);
    if (got.err) {
      state.SkipWithError(got.err.message().c_str());
      break;
    }
    benchmark::DoNotOptimize(got.value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckDistance)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2.0);

}  // namespace
