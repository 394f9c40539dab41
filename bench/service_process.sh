# Meant to be sourced by the benchmarks, after scripts/deps.sh, scripts/mariadb.sh and
# bench/service_config.sh: the service binary, its private database and its process.

# bench_work NAME: a fresh folder `work` under /tmp, and a trap that stops the service and the
# database of the folder and removes it when the benchmark ends.
bench_work() {
  work=$(mktemp -d "/tmp/attendance-$1.XXXXXX")
  trap bench_cleanup EXIT
}

bench_cleanup() {
  stop_bench_service
  mariadb_stop "$work/db" || true
  rm -rf "$work"
}

# bench_service_binary ROOT: sets `service` to $SERVICE, else to the release build of ROOT,
# built here.
bench_service_binary() {
  local root=$1
  service=${SERVICE:-}
  if [ -z "$service" ]; then
    build_tree "$root/build/release" Release -DATTENDANCE_TESTS=OFF
    service="$root/build/release/server/attendance"
  fi
}

# bench_database WORK: a private MariaDB in WORK/db on a free port (`db_port`) holding the
# demo data, and the service's configuration for it in WORK.
bench_database() {
  local work=$1
  db_port=$(free_port)
  mariadb_start "$work/db" "$db_port" >/dev/null
  mariadb_load "$work/db" absensi db/schema.sql db/sample.sql
  write_service_config "$work" "$db_port"
}

# start_bench_service WORK [NAME=VALUE...]: starts $service in WORK with that environment on a
# free port (`service_port`, `service_pid`), its log in WORK/service.log; returns once it
# answers a request, fails after ten seconds.
start_bench_service() {
  local work=$1
  shift
  service_port=$(free_port)
  (cd "$work" && exec env "$@" PORT="$service_port" "$service" 2>"$work/service.log") &
  service_pid=$!
  for _ in $(seq 1 200); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$service_port/query?query=%7B__typename%7D" && return 0
    sleep 0.05
  done
  echo "the service did not come up:"
  tail -5 "$work/service.log"
  return 1
}

# stop_bench_service: ends the service started last and waits (five seconds at most) until
# its process is gone.
stop_bench_service() {
  if [ -n "${service_pid:-}" ]; then
    kill "$service_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do [ -d "/proc/$service_pid" ] || break; sleep 0.05; done
    service_pid=""
  fi
}
