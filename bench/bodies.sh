#!/usr/bin/env bash
# Large request bodies against the service on loopback, with a private MariaDB: the time
# from the first byte sent to the answer for JSON bodies of 6, 12, 24 and 48 MiB, and for a
# multipart body of 5.5 MB that maps one file to 100,000 paths beside a 4 MB string
# variable; meanwhile a `{__typename}` GET on the same (only) event loop, whose time shows
# whether the body held the loop.
#
#   bench/bodies.sh      env: SERVICE=<binary> (default: the release build, built here)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/deps.sh
source bench/service_config.sh
source bench/service_process.sh
source scripts/mariadb.sh
install_deps curl python3
bench_service_binary "$root"

bench_work bodies-bench
bench_database "$work"
start_bench_service "$work" IO_THREADS=1

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
for mib in (6, 12, 24, 48):
    pad = "x" * (mib * 1024 * 1024 - 64)
    with open(f"{work}/json-{mib}", "w") as f:
        f.write(json.dumps({"query": "{ __typename }", "extensions": {"pad": pad}}))
ops = json.dumps({"query": "{ __typename }",
                  "variables": {"f": None, "s": "s" * (4 * 1024 * 1024)}})
paths = json.dumps({"0": ["variables.f"] * 100000})
b = "B"
body = (f"--{b}\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n{ops}\r\n"
        f"--{b}\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n{paths}\r\n"
        f"--{b}\r\nContent-Disposition: form-data; name=\"0\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
        f"--{b}--\r\n")
with open(f"{work}/multipart", "w") as f:
    f.write(body)
PY

ping_url="http://127.0.0.1:$service_port/query?query=%7B__typename%7D"
measure() {  # LABEL CONTENT-TYPE FILE
  local label=$1 type=$2 file=$3 size answer ping
  size=$(stat -c %s "$file")
  # The ping starts once the body has been on its way for a moment.
  ( sleep 0.05; curl -s -o /dev/null -w '%{time_total}' "$ping_url" > "$work/ping" ) &
  local ping_job=$!
  answer=$(curl -s -o "$work/answer" -w '%{http_code} %{time_total}' -H "Content-Type: $type" \
    --data-binary "@$file" "http://127.0.0.1:$service_port/query")
  wait "$ping_job"
  ping=$(cat "$work/ping")
  printf '%-28s %10s bytes  answer %s s (%s)  ping meanwhile %s s\n' "$label" "$size" "${answer#* }" \
    "$(head -c 60 "$work/answer")" "$ping"
}

echo "# $(date -u +%Y-%m-%dT%H:%M:%SZ) nproc=$(nproc) service=$service IO_THREADS=1"
for mib in 6 12 24 48; do
  measure "json body $mib MiB" application/json "$work/json-$mib"
done
measure "multipart 100,000 paths" "multipart/form-data; boundary=B" "$work/multipart"
