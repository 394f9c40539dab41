#!/usr/bin/env bash
# End-to-end GraphQL benchmark: the five workloads of ../shared/peers/bench.sh (typename by
# POST, the full introspection query, queryCheckDistance, loginAttendance, typename by GET)
# against the service, side by side with the peer's fastest form (graphql-jit, one process
# per core), the nginx floor and the database ceiling (a C client running the same statements,
# one connection per thread), on the peers' database, in one run. The last lines give each
# process's CPU per request and the ratios to the ceiling and to the peer.
#
#   bench/graphql.sh [SECONDS]     env: RUNS=1 PEER=1 (0 skips the peer and the floor)
#                                  CEILING=1 (0 skips the database ceiling)
#                                  SERVICE=<binary> (default: the release build, built here)
#                                  PEERS_SOURCE=<folder> (default: ../shared/peers beside the tree)
#                                  DB_CPUS=<list> CLIENT_CPUS=<list> (taskset lists, both or
#                                  neither: the database on the first, everything else on the
#                                  second)
#
# The database's CPU per ceiling iteration is sampled inside the ceiling's timed run, as the
# service's is inside wrk's: the ceiling's own figure also spans its start, its connects and
# prepares, its warm-up and its exit.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/deps.sh
source bench/service_config.sh
install_deps wrk nginx gcc libmariadb-dev
service=${SERVICE:-}
if [ -z "$service" ]; then
  build_tree "$root/build/release" Release -DATTENDANCE_TESTS=OFF
  service="$root/build/release/server/attendance"
fi

seconds=${1:-10}
runs=${RUNS:-1}
# The peers write beside themselves (node_modules, run folders): they work from a copy that
# is kept between runs so that their npm packages are installed once.
peers=/tmp/attendance-peers
mkdir -p "$peers"
cp -r "${PEERS_SOURCE:-$root/../shared/peers}/." "$peers/"
work=$(mktemp -d /tmp/attendance-graphql-bench.XXXXXX)
started=()
stop_all() {
  local p
  for p in "${started[@]}"; do
    kill "$p" 2>/dev/null || true
    for _ in $(seq 1 100); do [ -d "/proc/$p" ] || break; sleep 0.1; done
  done
  rm -rf "$work"
}
trap stop_all EXIT

db_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
db_pid=$("$peers/mariadb-up.sh" "$work/db" "$db_port" | tail -1)
started+=("$db_pid")

# With DB_CPUS and CLIENT_CPUS the database and its clients (service, peer, ceiling, wrk) run
# on separate cores: a client thread that shares a core with its database thread hands each
# answer over without a sleep and a wake-up, which changes the database's CPU per statement.
pinned=()
if [ -n "${DB_CPUS:-}${CLIENT_CPUS:-}" ]; then
  [ -n "${DB_CPUS:-}" ] && [ -n "${CLIENT_CPUS:-}" ] || { echo "set both DB_CPUS and CLIENT_CPUS, or neither"; exit 1; }
  taskset -a -p -c "$DB_CPUS" "$db_pid" > /dev/null
  pinned=(taskset -c "$CLIENT_CPUS")
fi

wait_port() {
  for _ in $(seq 1 200); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$1/query?query=%7B__typename%7D" && return 0
    sleep 0.1
  done
  return 1
}
free() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The service, with the peers' settings.
write_service_config "$work" "$db_port"
service_port=$(free)
(cd "$work" && PORT=$service_port exec "${pinned[@]}" "$service" 2>"$work/service.log") &
service_pid=$!
started+=("$service_pid")
wait_port "$service_port" || { echo "the service did not come up:"; tail -5 "$work/service.log"; exit 1; }

bench() {  # LABEL URL SERVER_PID [env...]
  local label=$1 url=$2 pid=$3
  shift 3
  "${pinned[@]}" env "$@" RUNS="$runs" LABEL="$label" SERVER_PID="$pid" DB_PID="$db_pid" "$peers/bench.sh" "$url" "$seconds" |
    tee -a "$work/results.txt"
}

echo "# $(date -u +%Y-%m-%dT%H:%M:%SZ) nproc=$(nproc) database cores=${DB_CPUS:-any} client cores=${CLIENT_CPUS:-any}"
bench service "http://127.0.0.1:$service_port/query" "$service_pid" WORKLOADS="introspection distance login"
bench service-t8c128 "http://127.0.0.1:$service_port/query" "$service_pid" WORKLOADS="typename get" THREADS=8 CONNS=128
kill "$service_pid"

db_ticks() { sed 's/^.*) //' "/proc/$db_pid/stat" | awk '{print $12+$13}'; }

cpu_percent() {  # TICKS FROM_SECONDS TO_SECONDS
  awk -v d="$1" -v t="$(getconf CLK_TCK)" -v a="$2" -v b="$3" 'BEGIN{printf "%.0f", 100 * d / t / (b - a)}'
}

# ceiling WORKLOAD CONNECTIONS: one run of the ceiling's client (2 s of warm-up, then the timed
# run), with the database's CPU over the timed run less half a second at each end (db_cpu%),
# and over the client's whole life as the ceiling's own script measures it (whole_db_cpu%).
ceiling() {
  local warmup=2 out start end before after t0 t1 s0 s1
  local sample_from sample_to
  sample_from=$(awk -v w=$warmup 'BEGIN{print w + 0.5}')
  sample_to=$(awk -v s="$seconds" 'BEGIN{print s - 1}')
  start=$(db_ticks); s0=$(date +%s.%N)
  "${pinned[@]}" "$peers/.run/dbceiling" "$1" "$2" "$seconds" "$warmup" "$db_port" > "$work/ceiling.out" &
  local client=$!
  sleep "$sample_from"
  before=$(db_ticks); t0=$(date +%s.%N)
  sleep "$sample_to"
  after=$(db_ticks); t1=$(date +%s.%N)
  wait "$client" || { echo "the database ceiling failed: $1 $2"; return 0; }
  end=$(db_ticks); s1=$(date +%s.%N)
  out=$(cat "$work/ceiling.out")
  echo "$out db_cpu%=$(cpu_percent $((after - before)) "$t0" "$t1") whole_db_cpu%=$(cpu_percent $((end - start)) "$s0" "$s1")" |
    tee -a "$work/results.txt"
}

if [ "${CEILING:-1}" = 1 ]; then
  # Builds the ceiling's client once (and checks it against the database).
  DBPORT=$db_port "$peers/db-ceiling/run.sh" distance 1 1 0 > /dev/null
  for shape in "distance 16" "distance 64" "login 8" "login 64"; do
    for run in $(seq 1 "$runs"); do
      # shellcheck disable=SC2086
      ceiling $shape
    done
  done
fi

if [ "${PEER:-1}" = 1 ]; then
  peer_port=$(free)
  (cd "$peers/node-graphql" && PORT=$peer_port DBPORT=$db_port EXEC=jit WORKERS="$(nproc)" \
    PIDFILE="$work/peer.pid" exec "${pinned[@]}" ./start.sh > "$work/peer.log" 2>&1) &
  for _ in $(seq 1 300); do [ -s "$work/peer.pid" ] && break; sleep 0.1; done
  peer_pid=$(cat "$work/peer.pid")
  started+=("$peer_pid")
  if wait_port "$peer_port"; then
    sleep 1  # cluster workers
    bench "graphql-jit-$(nproc)p" "http://127.0.0.1:$peer_port/query" "$peer_pid" WORKLOADS="introspection distance login"
    bench "graphql-jit-$(nproc)p-t8c128" "http://127.0.0.1:$peer_port/query" "$peer_pid" WORKLOADS="typename get" THREADS=8 CONNS=128
  else
    echo "the peer did not come up: $(tail -3 "$work/peer.log")"
  fi
  kill "$peer_pid" 2>/dev/null || true

  floor_port=$(free)
  (PORT=$floor_port WORKERS="$(nproc)" PIDFILE="$work/floor.pid" exec "$peers/floor/start.sh" > "$work/floor.log" 2>&1) &
  for _ in $(seq 1 100); do [ -s "$work/floor.pid" ] && break; sleep 0.1; done
  floor_pid=$(cat "$work/floor.pid")
  started+=("$floor_pid")
  if wait_port "$floor_port"; then
    bench "nginx-floor-t8c128" "http://127.0.0.1:$floor_port/query" "$floor_pid" WORKLOADS="typename get" THREADS=8 CONNS=128
  fi
fi

echo
awk -f bench/graphql_summary.awk "$work/results.txt"
