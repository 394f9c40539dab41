#!/usr/bin/env bash
# The GraphQL engine against the reference implementation, on one core each, in one run:
# parse + validate of the full introspection query and of the clock-in mutation over the
# service's schema (bench/micro/graphql_engine_bench.cpp against
# bench/peers/graphql-js/parse_validate.js, reading the same documents: tests/data/introspection.graphql
# and bench/peers/documents/clock_in.graphql),
# and the query-cache hit. Builds the benchmark in build/bench (Release), installs the
# pinned npm `graphql` once, and prints both figures and their ratio side by side.
#
#   bench/graphql_engine.sh
#   env: RUNS=2        measurements, each of both sides (the machine may be shared: compare
#                      the runs before trusting a figure)
#        SECONDS_PER=2 timed seconds per case, on both sides
#        CPU=N         pin both sides to core N (taskset)
# Nothing here fails on timing; the targets are printed beside the figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/deps.sh
if command -v npm >/dev/null; then install_deps; else install_deps nodejs npm; fi

runs=${RUNS:-2}
seconds=${SECONDS_PER:-2}
pin=()
if [ -n "${CPU:-}" ]; then pin=(taskset -c "$CPU"); fi

cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DATTENDANCE_BENCH=ON -DATTENDANCE_TESTS=OFF >/dev/null
cmake --build "$root/build/bench" --target bench_graphql_engine -j "$(nproc)"

peer="$root/bench/peers/graphql-js"
if [ ! -f "$peer/node_modules/graphql/package.json" ] ||
   [ "$peer/package-lock.json" -nt "$peer/node_modules/.package-lock.json" ]; then
  (cd "$peer" && npm ci --no-audit --no-fund --loglevel=error)
fi

out=$(mktemp -d /tmp/attendance-graphql-engine-bench.XXXXXX)
trap 'rm -rf "$out"' EXIT

for run in $(seq 1 "$runs"); do
  "${pin[@]}" "$root/build/bench/bench/bench_graphql_engine" --benchmark_min_time="$seconds" \
    --benchmark_format=json --benchmark_out_format=json --benchmark_out="$out/ours.json" >/dev/null
  "${pin[@]}" node "$peer/parse_validate.js" --json --seconds="$seconds" --warmup=1 >"$out/peer.json"
  python3 - "$out/ours.json" "$out/peer.json" "$run" "$runs" <<'EOF'
import json, sys

ours_file, peer_file, run, runs = sys.argv[1:5]
ours = json.load(open(ours_file))
peer = json.load(open(peer_file))
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# Wall-clock nanoseconds per iteration, as the peer's process.hrtime measures them.
ns = {b["name"]: b["real_time"] * scale[b["time_unit"]] for b in ours["benchmarks"]}
peer_ns = {r["name"]: r["nsPerOp"] for r in peer["results"]}
docs = [(0, "introspection"), (1, "clock_in")]

def rate(n):
    return f"{1e9 / n:>12,.0f}/s {n / 1000:>9.2f} µs"

print(f"== run {run} of {runs}: ours (C++, Release) vs graphql {peer['graphqlVersion']} "
      f"on node {peer['node']}; load average "
      f"{' '.join(f'{x:.2f}' for x in ours['context'].get('load_avg', []))}")
print(f"{'case':<30} {'ours':>27} {'graphql-js':>27} {'ratio':>8}")
for bench, case in (("BM_ParseValidate", "parse_validate"), ("BM_Parse", "parse"),
                    ("BM_Validate", "validate")):
    for arg, doc in docs:
        mine, theirs = ns[f"{bench}/{arg}"], peer_ns[f"{case}/{doc}"]
        print(f"{case + '/' + doc:<30} {rate(mine):>27} {rate(theirs):>27} {theirs / mine:>7.1f}x")
print("target: parse_validate at least 10x")
for bench, what in (("BM_PrepareCacheHit", "cache hit, prepare()"),
                    ("BM_QueryCacheGet", "cache hit, LruCache::get")):
    for arg, doc in docs:
        n = ns[f"{bench}/{arg}"]
        print(f"{what + ' ' + doc:<44} {n:>9.0f} ns  {'under' if n < 1000 else 'OVER'} 1 µs")
EOF
done
