#!/usr/bin/env bash
# WebSocket load against the service on loopback, with a private MariaDB holding the demo
# data: CONNS concurrent connections (default 200) each running OPS queryCheckDistance
# operations (default 100) one after another, over "graphql-transport-ws" and over
# "graphql-ws", and the same load over HTTP POST with keep-alive for comparison. Each load
# runs against a fresh service process; the line of the load generator (operations per
# second, latency p50/p99, lost/duplicated/wrong operations) is followed by the service's
# peak resident memory (VmHWM).
#
# Then the leak check: 1,000 connections opened (upgrade, init, one operation) and reset
# at once, after a first such round; threads, open descriptors and VmRSS of the service
# before and after.
#
#   bench/websocket/run.sh    env: CONNS=200 OPS=100 THREADS=4 RUNS=1
#                             SERVICE=<binary> (default: the release build, built here)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
source scripts/deps.sh
source bench/service_config.sh
source bench/service_process.sh
source scripts/mariadb.sh
install_deps iproute2
bench_service_binary "$root"

conns=${CONNS:-200}
ops=${OPS:-100}
threads=${THREADS:-4}
runs=${RUNS:-1}

load="$root/build/release/bench/ws_load"
if [ ! -x "$load" ] || [ "$root/bench/websocket/ws_load.cpp" -nt "$load" ]; then
  mkdir -p "$(dirname "$load")"
  echo "building the load generator"
  g++ -O2 -std=c++20 -DBOOST_ASIO_NO_DEPRECATED "$root/bench/websocket/ws_load.cpp" -o "$load" -pthread
fi

bench_work ws-bench
bench_database "$work"

status_field() {  # PID FIELD -> the number of the /proc/PID/status line
  awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"
}

db_connections() {  # PID -> its TCP connections to the database
  ss -tnp state established "( dport = :$db_port )" 2>/dev/null | grep -c "pid=$1," || true
}

figures() {  # PID
  echo "threads $(status_field "$1" Threads), descriptors $(ls "/proc/$1/fd" | wc -l)" \
    "(database connections $(db_connections "$1")), VmRSS $(status_field "$1" VmRSS) KiB"
}

echo "# $(date -u +%Y-%m-%dT%H:%M:%SZ) nproc=$(nproc) connections=$conns ops=$ops load-threads=$threads"
status=0
for run in $(seq 1 "$runs"); do
  for mode in http graphql-transport-ws graphql-ws; do
    start_bench_service "$work"
    "$load" --port "$service_port" --mode "$mode" --connections "$conns" --ops "$ops" --threads "$threads" || status=1
    echo "    service peak memory (VmHWM): $(status_field "$service_pid" VmHWM) KiB"
    stop_bench_service
  done
done

# Leak check. A first round of the same shape lets the process take what it keeps for good
# (database connections, worker threads' allocator arenas); the second must add nothing but
# database connections the first round did not need yet (the pool keeps up to 64).
start_bench_service "$work"
"$load" --port "$service_port" --mode graphql-transport-ws --connections 50 --ops 20 --threads "$threads" >/dev/null
"$load" --port "$service_port" --mode abrupt --connections 1000 --threads "$threads" >/dev/null
sleep 2  # let the warm-up's operations finish
before=$(figures "$service_pid")
"$load" --port "$service_port" --mode abrupt --connections 1000 --threads "$threads" || status=1
sleep 2  # let the connections' operations finish and their tasks end
echo "leak check, 1000 abrupt connections after a first 1000: before: $before; after: $(figures "$service_pid")"
stop_bench_service
exit "$status"
