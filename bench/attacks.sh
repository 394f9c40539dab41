#!/usr/bin/env bash
# Hostile-client benchmark: each attack runs against a fresh release service (local MariaDB,
# demo data) while wrk measures an honest client (the distance check, 8 connections). For
# each case it prints the honest client's requests per second, p50/p99 and errors, the
# service's peak resident memory and whether it still answers, and what the attacker got;
# then a summary table against the targets: no honest errors, p99 within 3 times the quiet
# p99, peak RSS under 256 MiB, service up.
#
#   bench/attacks.sh [CASE...]     (no case: all of them; "quiet" always runs first, and
#                                   "quiet-end" last, to show how much the quiet figures drift)
#
# env: WINDOW=10 (seconds of honest load per case), WARMUP=1, THREADS=4, CONNS=8,
#      RSS_CEILING_MIB=2048 (the service is killed past it, to protect the machine),
#      P99_FACTOR=3, RSS_TARGET_MIB=256, SERVICE_ENV="NAME=VALUE ..." (the service's environment,
#      to try other limits), SERVICE_BINARY (another build of the service, in place of building
#      build/release here), KEEP_LOGS=DIR (where the service's logs and the attackers' outputs
#      are copied at the end); the attackers' own sizes: see bench/attacks/run.py.
# A case also fails ("answer") when the attacker did not get what a bounded service gives it
# (400 for bad framing, the whole file for many ranges, an error for an answer too large).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/deps.sh
source scripts/mariadb.sh
source bench/service_config.sh

ALL_CASES=(idle-connections aliases aliases-db-limit fragments json-bodies json-bodies-16x40mib
  million-keys multipart-map deep-introspection many-ranges bad-framing slow-head stalled-body)

describe_case() {
  case $1 in
    quiet) echo "no attack" ;;
    quiet-end) echo "no attack, after the others (how much the quiet figures drift)" ;;
    idle-connections) echo "20,000 idle TCP connections" ;;
    aliases) echo "12 concurrent documents of 10,000 aliases of the distance check" ;;
    aliases-db-limit) echo "the same, with the database at MariaDB's default max_connections (151)" ;;
    fragments) echo "8 concurrent 420 kB documents of 6,000 fragments of one response name, a new comment each time" ;;
    json-bodies) echo "JSON bodies of 6, 12, 24 and 48 MiB, one client for each size" ;;
    json-bodies-16x40mib) echo "16 concurrent JSON bodies of 40 MiB" ;;
    million-keys) echo "a variables object of a million keys (17 MB)" ;;
    multipart-map) echo "multipart: a 4 MB string variable and 100,000 map paths" ;;
    deep-introspection) echo "introspection nested 70 levels through fields, type and ofType" ;;
    many-ranges) echo "a Range of 100,000 one-byte ranges on a 4 MiB image" ;;
    bad-framing) echo "Transfer-Encoding xchunked / 'chunked, gzip' / 'gzip, chunked' with Content-Length (400 expected)" ;;
    slow-head) echo "1,000 clients trickling their heads byte by byte" ;;
    stalled-body) echo "1,000 clients whose bodies stop arriving" ;;
    *) return 1 ;;
  esac
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=("${ALL_CASES[@]}")
for c in "${cases[@]}"; do
  describe_case "$c" >/dev/null || { echo "unknown case '$c'; cases: ${ALL_CASES[*]}" >&2; exit 2; }
done

window=${WINDOW:-10}
warmup=${WARMUP:-1}
threads=${THREADS:-4}
conns=${CONNS:-8}
ceiling=${RSS_CEILING_MIB:-2048}
p99_factor=${P99_FACTOR:-3}
rss_target=${RSS_TARGET_MIB:-256}

install_deps wrk
if [ -n "${SERVICE_BINARY:-}" ]; then
  binary=$SERVICE_BINARY
else
  build_tree "$root/build/release" Release -DATTENDANCE_TESTS=OFF
  binary=$root/build/release/server/attendance
fi

work=$(mktemp -d /tmp/attendance-attacks.XXXXXX)
service_pid="" keeper_pid="" attacker_pid="" watcher_pid=""
running() {  # PID: alive and not a zombie waiting for this script
  local state
  state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
wait_gone() {  # PID SECONDS: waits up to SECONDS for PID to end by itself
  local i
  for ((i = 0; i < $2 * 20; i++)); do running "$1" || return 0; sleep 0.05; done
  return 1
}
stop_pid() {  # PID SECONDS: TERM, wait, then KILL
  local pid=$1 grace=$2 i
  [ -n "$pid" ] || return 0
  if ! running "$pid"; then { wait "$pid"; } 2>/dev/null || true; return 0; fi
  kill "$pid" 2>/dev/null || true
  wait_gone "$pid" "$grace" || true
  kill -KILL "$pid" 2>/dev/null || true
  { wait "$pid"; } 2>/dev/null || true
}
cleanup() {
  if [ -n "${KEEP_LOGS:-}" ]; then
    mkdir -p "$KEEP_LOGS" && cp "$work"/service-*.log "$work"/attack-*.out "$KEEP_LOGS"/ 2>/dev/null || true
  fi
  stop_pid "$attacker_pid" 2
  stop_pid "$watcher_pid" 2
  stop_pid "$service_pid" 10
  stop_pid "$keeper_pid" 5
  mariadb_stop "$work/db" >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

db_port=$(free_port)
mariadb_start "$work/db" "$db_port" >/dev/null
mariadb_load "$work/db" absensi db/schema.sql db/sample.sql
db_socket=$(mariadb_socket "$work/db")
db_limit() {  # N: the database's max_connections (retried while the database is full)
  local i
  for ((i = 0; i < 100; i++)); do
    mariadb --no-defaults --socket="$db_socket" --user=root -e "SET GLOBAL max_connections = $1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "could not set the database's max_connections to $1" >&2
  return 1
}
write_service_config "$work" "$db_port"
image_folder=$work/document/selfie_attachment/202401
mkdir -p "$image_folder"
head -c $((4 << 20)) /dev/urandom > "$image_folder/large.jpg"

service_port=""
answers() {  # PORT SECONDS: whether the service answers a small query in time
  curl -s -o /dev/null --max-time "$2" -w '%{http_code}' \
    "http://127.0.0.1:$1/query?query=%7B__typename%7D" 2>/dev/null | grep -q 200
}
# service_start LOG: a fresh service on a free port. A small keeper shell starts it and
# records its exit status in $work/service.status (a service killed by a signal is then
# reported in the table, not by this shell's job messages).
service_start() {
  service_port=$(free_port)
  rm -f "$work/service.pid" "$work/service.status"
  # shellcheck disable=SC2086 # SERVICE_ENV is a list of NAME=VALUE words
  (
    cd "$work"
    env ${SERVICE_ENV:-} PORT="$service_port" "$binary" 2>"$1" &
    echo $! > "$work/service.pid"
    status=0
    wait $! || status=$?
    echo "$status" > "$work/service.status"
  ) 2>>"$1" &
  keeper_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/service.pid" ] && break; sleep 0.02; done
  service_pid=$(cat "$work/service.pid")
  for _ in $(seq 1 200); do
    answers "$service_port" 1 && return 0
    running "$service_pid" || break
    sleep 0.1
  done
  echo "the service did not come up:" >&2
  tail -5 "$1" >&2
  exit 1
}

# honest SECONDS OUT: the honest client's WRKRESULT line (or nothing) in OUT.
honest() {
  timeout $(($1 + 20)) wrk -t"$threads" -c"$conns" -d"$1s" --timeout 5s -s bench/attacks/honest.lua \
    "http://127.0.0.1:$service_port/query" 2>&1 | grep '^WRKRESULT' > "$2" || true
}

# attack_start CASE OUT: the attacker in the background; returns once its window begins.
attack_start() {
  python3 bench/attacks/run.py "$1" --port "$service_port" --seconds "$window" \
    --ready "$work/ready" --image /img/clockin/202401/large.jpg > "$2" 2>&1 &
  attacker_pid=$!
  # Set-up (building bodies, opening connections) is bounded inside the attacker.
  for _ in $(seq 1 1200); do
    if [ -e "$work/ready" ] || ! running "$attacker_pid"; then break; fi
    sleep 0.05
  done
}

# attack_finish: waits for the attacker to end its window and close what it opened.
attack_finish() {
  for _ in $(seq 1 400); do running "$attacker_pid" || break; sleep 0.05; done
  stop_pid "$attacker_pid" 1
  attacker_pid=""
}

# service_state: sets `state` to "up" when the service answers a small query once the
# attacker has gone ("unresponsive", "died(status N)" otherwise).
service_state() {
  if ! running "$service_pid"; then
    wait_gone "$keeper_pid" 5 || true
    state="died(status $(cat "$work/service.status" 2>/dev/null || echo unknown))"
  elif answers "$service_port" 5; then
    state=up
  else
    state=unresponsive
  fi
}

quiet_p99=""
summary=()
run_case() {
  local name=$1 out=$work/attack-$1.out
  echo
  echo "== $name: $(describe_case "$name") [load $(cut -d' ' -f1 /proc/loadavg)]"
  service_start "$work/service-$name.log"
  if [ "$warmup" -gt 0 ]; then honest "$warmup" /dev/null; fi
  rm -f "$work/ready" "$work/watch" "$out"
  python3 bench/attacks/watch_rss.py "$service_pid" "$ceiling" "$work/watch" &
  watcher_pid=$!
  if [ "$name" = aliases-db-limit ]; then db_limit 151; fi
  if [[ $name != quiet* ]]; then attack_start "$name" "$out"; fi
  honest "$window" "$work/wrk"
  if [[ $name != quiet* ]]; then attack_finish; fi

  local state peak_kib=0 killed=0
  service_state
  stop_pid "$watcher_pid" 2
  watcher_pid=""
  if [ -s "$work/watch" ]; then read -r peak_kib killed < "$work/watch"; fi
  if [ "$killed" = 1 ]; then state="killed>${ceiling}MiB"; fi
  stop_pid "$service_pid" 10
  wait_gone "$keeper_pid" 5 || true
  stop_pid "$keeper_pid" 1
  service_pid="" keeper_pid=""
  if [ "$name" = aliases-db-limit ]; then db_limit 2000; fi

  local attacker_line="-" expectation="" line
  if [ -e "$out" ]; then
    attacker_line=$(grep -v '^EXPECT ' "$out" | tail -1)
    expectation=$(grep '^EXPECT ' "$out" | cut -d' ' -f2- || true)
  fi
  line=$(cat "$work/wrk")
  [ -n "$line" ] || line="WRKRESULT 0 1 0 0 0 0 0 0 0 0 0"  # wrk printed nothing
  local reqs dus p50 p99 max non2xx ecn erd ewr eto bad
  read -r _ reqs dus p50 p99 max non2xx ecn erd ewr eto bad <<<"$line"
  local sock=$((ecn + erd + ewr + eto))
  if [ "$name" = quiet ]; then quiet_p99=$p99; fi
  local row
  row=$(awk -v n="$name" -v reqs="$reqs" -v dus="$dus" -v p99="$p99" \
    -v sock="$sock" -v non2xx="$non2xx" -v bad="$bad" -v q="${quiet_p99:-0}" -v kib="$peak_kib" \
    -v state="$state" -v f="$p99_factor" -v target="$rss_target" -v expect="$expectation" '
    BEGIN {
      rate = reqs / (dus / 1e6); mib = kib / 1024; ratio = (q > 0 && reqs > 0) ? p99 / q : 0
      why = ""
      if (reqs == 0) why = why ",no-answers"
      if (sock + non2xx + bad > 0) why = why ",errors"
      if (reqs > 0 && q > 0 && ratio > f) why = why ",p99"
      if (mib >= target) why = why ",rss"
      if (state != "up") why = why ",service"
      if (expect ~ /^unmet/) why = why ",answer"
      verdict = why == "" ? "pass" : "FAIL(" substr(why, 2) ")"
      p99s = reqs > 0 ? sprintf("%.2f", p99 / 1000) : "-"
      ratios = reqs > 0 && q > 0 ? sprintf("%.1fx", ratio) : "-"
      printf "%-22s %9.0f %9s %7s %6d/%d/%d %9.0f  %-18s %s\n", n, rate, p99s, ratios, sock, non2xx, bad, mib, state, verdict
    }')
  summary+=("$row")
  awk -v reqs="$reqs" -v dus="$dus" -v p50="$p50" -v p99="$p99" -v max="$max" -v sock="$sock" \
    -v non2xx="$non2xx" -v bad="$bad" -v kib="$peak_kib" -v state="$state" '
    BEGIN {
      printf "   honest: %.0f req/s, p50 %.2f ms, p99 %.2f ms, max %.0f ms; errors: socket %d, non-2xx %d, bad bodies %d\n",
        reqs / (dus / 1e6), p50 / 1000, p99 / 1000, max / 1000, sock, non2xx, bad
      printf "   service: peak RSS %.0f MiB, %s\n", kib / 1024, state
    }'
  if [ "$state" != up ]; then
    echo "   service's last log lines:"
    tail -3 "$work/service-$name.log" | cut -c1-200 | sed 's/^/     /'
  fi
  echo "   attacker: $attacker_line"
  [ -z "$expectation" ] || echo "   attacker's expected answer: $expectation"
  echo "   verdict: ${row##* }"
}

echo "# $(date -u +%Y-%m-%dT%H:%M:%SZ) $(git -C "$root" log -1 --format='%h %s' | cut -c1-72)"
echo "# nproc=$(nproc) load=$(cut -d' ' -f1-3 /proc/loadavg) window=${window}s honest: wrk -t$threads -c$conns, the distance check"
run_case quiet
for c in "${cases[@]}"; do
  [[ $c == quiet* ]] || run_case "$c"
done
run_case quiet-end

echo
echo "targets: honest errors 0, p99 <= ${p99_factor}x quiet ($(awk -v q="$quiet_p99" -v f="$p99_factor" 'BEGIN{printf "%.2f", q*f/1000}') ms), peak RSS < ${rss_target} MiB, service up"
printf '%-22s %9s %9s %7s %10s %9s  %-18s %s\n' case req/s p99_ms xquiet sock/non2xx/bad rss_MiB service verdict
for row in "${summary[@]}"; do echo "$row"; done
