#!/usr/bin/env bash
# Micro-benchmarks: access tokens on one core, the distance check against a private
# MariaDB at 1, 8 and 64 concurrent callers, and the executable layer on one core. Starts the database (schema and sample data),
# builds the benchmarks in build/bench, runs them and stops the database again.
#
#   bench/micro.sh [benchmark options...]     e.g. --benchmark_filter=ParseToken
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/deps.sh
source scripts/mariadb.sh
install_deps

db_dir=$(mktemp -d /tmp/attendance-bench-db.XXXXXX)
db_port=$(free_port)
cleanup() {
  mariadb_stop "$db_dir" || true
  rm -rf "$db_dir"
}
trap cleanup EXIT
mariadb_start "$db_dir" "$db_port"
mariadb_load "$db_dir" attendance_bench db/schema.sql db/sample.sql

cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DATTENDANCE_BENCH=ON -DATTENDANCE_TESTS=OFF >/dev/null
cmake --build "$root/build/bench" --target bench_tokens bench_distance bench_executable -j "$(nproc)"

export ATTENDANCE_BENCH_DB_PORT=$db_port ATTENDANCE_BENCH_DB_NAME=attendance_bench
echo "== tokens (one core)"
"$root/build/bench/bench/bench_tokens" "$@"
echo "== distance check ($(nproc) cores; MariaDB on the same machine)"
"$root/build/bench/bench/bench_distance" "$@"
echo "== executable layer (one core; resolvers answer from memory)"
"$root/build/bench/bench/bench_executable" "$@"
