#!/usr/bin/env bash
# queryCheckDistance and loginAttendance through nginx: one instance on one MariaDB, then
# 1, 2 and 4 instances on the local Galera cluster (scripts/cluster, HAProxy in between), in
# one run. Prints requests per second, p50 and p99 latency, failed requests, and the CPU time
# per request of each kind of process (from /proc/PID/stat before and after each run).
#
#   bench/cluster.sh [SECONDS]      env: THREADS=4 CONNS=64 (wrk), IO_THREADS (per instance)
#
# Needs root (the cluster's nodes run as the user mysql). On one machine every process
# shares the same cores: the figures say where the time goes, not what separate machines
# would serve.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/deps.sh
source scripts/mariadb.sh
install_deps wrk nginx galera-4 haproxy rsync socat iproute2
build_tree "$root/build/release" Release -DATTENDANCE_TESTS=OFF

seconds=${1:-10}
threads=${THREADS:-4}
conns=${CONNS:-64}
binary=$root/build/release/server/attendance
work=$(mktemp -d /tmp/attendance-cluster-bench.XXXXXX)
chmod 755 "$work"
single_pids=()
cleanup() {
  local p
  for p in "${single_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  mariadb_stop "$work/single-db" >/dev/null 2>&1 || true
  CLUSTER_DIR=$work/cluster scripts/cluster purge >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The CPU ticks (user + system) of the processes given, summed.
ticks() {
  local sum=0 p t
  for p in "$@"; do
    t=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null | awk '{print $12 + $13}')
    sum=$((sum + ${t:-0}))
  done
  echo "$sum"
}
# A process and its children (nginx's workers, socat's connections).
with_children() {
  local p
  for p in "$@"; do
    echo "$p"
    ps -o pid= --ppid "$p" 2>/dev/null || true
  done
}

check_answer() {  # URL BODY PATTERN
  local answer
  answer=$(curl -s --max-time 10 -H 'Content-Type: application/json' --data-binary "@$2" "$1")
  if [[ $answer != *"$3"* || $answer == *'"errors"'* ]]; then
    echo "unexpected answer from $1: ${answer:0:200}" >&2
    return 1
  fi
}

# run LABEL URL KIND=PIDS...: each workload for $seconds after a 2 s warm-up; KIND=PIDS
# names a kind of process and its pids (comma-separated).
run() {
  local label=$1 url=$2 workload body pattern
  shift 2
  for workload in distance login; do
    body=$root/bench/cluster/$workload.json
    case $workload in
      distance) pattern='"selfie":"TRUE"' ;;
      login) pattern='"token":"eyJ' ;;
    esac
    check_answer "$url" "$body" "$pattern" || continue
    BODY_FILE=$body wrk -t"$threads" -c"$conns" -d2s -s bench/cluster/wrk.lua "$url" >/dev/null 2>&1
    local kinds=() before=() kind pids
    for kind in "$@"; do
      kinds+=("$kind")
      pids=$(with_children $(tr , " " <<<"${kind#*=}") | tr "\n" " ")
      before+=("$(ticks $pids)")
    done
    local result
    result=$(BODY_FILE=$body wrk -t"$threads" -c"$conns" -d"${seconds}s" --timeout 10s \
      -s bench/cluster/wrk.lua "$url" | grep '^RESULT')
    local requests duration p50 p99 failed
    read -r _ requests duration p50 p99 failed <<<"$result"
    local cpu="" i=0 spent
    for kind in "${kinds[@]}"; do
      pids=$(with_children $(tr , " " <<<"${kind#*=}") | tr "\n" " ")
      spent=$(($(ticks $pids) - before[i]))
      cpu+=$(awk -v n="${kind%%=*}" -v t="$spent" -v hz="$(getconf CLK_TCK)" -v r="$requests" \
        'BEGIN { printf " %s=%.3f", n, (r > 0 ? 1000 * t / hz / r : 0) }')
      i=$((i + 1))
    done
    awk -v l="$label" -v w="$workload" -v r="$requests" -v d="$duration" -v p50="$p50" \
      -v p99="$p99" -v f="$failed" -v c="$cpu" \
      'BEGIN { printf "%-12s %-9s %9.0f %8.2f %8.2f %7d %s\n", l, w, r / d, p50, p99, f, c }'
  done
}

echo "# $(date -u +%Y-%m-%dT%H:%M:%SZ) nproc=$(nproc) wrk -t$threads -c$conns ${seconds}s load=$(cut -d' ' -f1-3 /proc/loadavg)"
echo "# setup      workload      req/s   p50_ms   p99_ms  failed  cpu_ms_per_request by process kind"

# ---- one instance on one MariaDB, behind the same nginx site ----
db_port=$(free_port)
mariadb_start "$work/single-db" "$db_port" >/dev/null
mariadb_load "$work/single-db" absensi db/schema.sql db/sample.sql
mkdir -p "$work/single"
source bench/service_config.sh
write_service_config "$work/single" "$db_port"
single_port=$(free_port)
(cd "$work/single" && PORT=$single_port exec "$binary" 2>/dev/null) &
single_pids+=($!)
source scripts/cluster_procs.sh
CLUSTER_STATE=$work/single-front CLUSTER_ROOT=$root CLUSTER_INSTANCES=1 SERVICE_PORT_1=$single_port \
  NGINX_PORT=$(free_port) bash -c 'source scripts/cluster_procs.sh; source scripts/cluster_front.sh
    mkdir -p "$CLUSTER_STATE"; nginx_write_config; echo "$NGINX_PORT" > "$CLUSTER_STATE/port"'
nginx -p "$work/single-front/nginx" -c "$work/single-front/nginx/nginx.conf" -g 'daemon off;' &
single_pids+=($!)
single_url="http://127.0.0.1:$(cat "$work/single-front/port")/query"
wait_until 30 "the single instance answering" curl -sf -o /dev/null "$single_url?query=%7B__typename%7D"
run single-db "$single_url" "nginx=${single_pids[1]}" "service=${single_pids[0]}" \
  "db=$(cat "$work/single-db/pid")"
for p in "${single_pids[@]}"; do kill "$p"; done
single_pids=()
mariadb_stop "$work/single-db" >/dev/null

# ---- the cluster with 4 instances; nginx sends to the first 1, 2, then 4 of them ----
export CLUSTER_DIR=$work/cluster CLUSTER_INSTANCES=4
scripts/cluster up >"$work/cluster-up.log" 2>&1 || { cat "$work/cluster-up.log"; exit 1; }
url="$(tail -n 1 "$work/cluster-up.log")query"
pids_of() { scripts/cluster status | awk -v r="$1" '$1 == r && $2 != "-" {print $2}' | paste -sd, -; }
for n in 1 2 4; do
  CLUSTER_STATE=$work/cluster CLUSTER_ROOT=$root CLUSTER_INSTANCES=$n bash -c '
    source "$CLUSTER_STATE/ports.env"; source scripts/cluster_procs.sh; source scripts/cluster_front.sh
    nginx_write_config'
  nginx_pid=$(pids_of nginx)
  old_workers=$(ps -o pid= --ppid "$nginx_pid" | tr '\n' ' ')
  nginx -p "$work/cluster/nginx" -c "$work/cluster/nginx/nginx.conf" -s reload 2>/dev/null
  # The reload is done when the old workers have left.
  wait_until 30 "nginx reloading" bash -c "for p in $old_workers; do [ ! -d /proc/\$p ] || exit 1; done"
  services=$(scripts/cluster status | awk '$1 == "service" {print $4 " " $2}' | head -n "$n" | awk '{print $2}' | paste -sd, -)
  run "cluster-$n" "$url" "nginx=$nginx_pid" "service=$services" "haproxy=$(pids_of haproxy)" \
    "db-writer=$(pids_of db-writer)" "db-other=$(pids_of db)" "agent=$(pids_of agent)"
done
