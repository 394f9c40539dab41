#!/usr/bin/env bash
# End-to-end benchmark of the HTTP shell: wrk against the running service on loopback for
#   (a) a path without a route (404) and (b) a 100 KiB image through the image route,
# side by side with nginx serving the same file, in the same run.
# Prints requests per second and the peak resident memory of each server.
#
#   bench/http_images.sh [SECONDS]      env: THREADS=4 CONNS=64 NGINX_WORKERS=<nproc>
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/deps.sh
source scripts/mariadb.sh
install_deps wrk nginx
build_tree "$root/build/release" Release -DATTENDANCE_TESTS=OFF

seconds=${1:-10}
threads=${THREADS:-4}
conns=${CONNS:-64}
workers=${NGINX_WORKERS:-$(nproc)}

work=$(mktemp -d /tmp/attendance-bench.XXXXXX)
chmod 755 "$work"  # nginx workers run as an unprivileged user and must reach the files
db_port=$(free_port)
service_port=$(free_port)
nginx_port=$(free_port)
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  if [ -f "$work/nginx/nginx.pid" ]; then kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true; fi
  mariadb_stop "$work/db" || true
  rm -rf "$work"
}
trap cleanup EXIT

mariadb_start "$work/db" "$db_port" >/dev/null
mariadb_load "$work/db" absensi db/schema.sql db/sample.sql

mkdir -p "$work/images/clockin/202401" "$work/nginx"
head -c 102400 /dev/urandom > "$work/images/clockin/202401/photo.jpg"
cat > "$work/config.yaml" <<YAML
DBuser: app
DBpass: apppw
DBhost: 127.0.0.1
DBport: "$db_port"
DBname: absensi
notFoundImage: $root/assets/not-found.png
clockInFolder: $work/images/clockin/
YAML
(cd "$work" && PORT=$service_port exec "$root/build/release/server/attendance" 2>"$work/service.log") &
service_pid=$!

cat > "$work/nginx/nginx.conf" <<NGINX
worker_processes $workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 10000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port reuseport;
    location /img/clockin/ { alias $work/images/clockin/; }
  }
}
NGINX
nginx -c "$work/nginx/nginx.conf"

for port in "$service_port" "$nginx_port"; do
  for _ in $(seq 1 200); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.05
  done
done
# Both servers must answer with the image itself, or the figures compare different work.
for port in "$service_port" "$nginx_port"; do
  curl -s -o "$work/check.jpg" "http://127.0.0.1:$port/img/clockin/202401/photo.jpg"
  cmp -s "$work/check.jpg" "$work/images/clockin/202401/photo.jpg" || { echo "image check failed on port $port" >&2; exit 1; }
done

tree() { local p=$1 c; [ -d "/proc/$p" ] || return 0; echo "$p"; for c in $(ps -o pid= --ppid "$p" 2>/dev/null); do tree "$c"; done; }
peak_mib() { local s=0 p v; for p in "$@"; do v=$(awk '/^VmHWM:/{print $2}' "/proc/$p/status" 2>/dev/null); s=$((s + ${v:-0})); done; echo $((s / 1024)); }
rate() { wrk -t"$threads" -c"$conns" -d"${seconds}s" "$1" | awk '/Requests\/sec/{print $2}'; }

nginx_pids=$(tree "$(cat "$work/nginx/nginx.pid")")
printf '%-28s %14s %14s\n' "workload (wrk -t$threads -c$conns)" "service req/s" "nginx req/s"
for target in "/nowhere" "/img/clockin/202401/photo.jpg"; do
  s=$(rate "http://127.0.0.1:$service_port$target")
  n=$(rate "http://127.0.0.1:$nginx_port$target")
  printf '%-28s %14s %14s\n' "$target" "$s" "$n"
done
echo "peak RSS: service $(peak_mib "$service_pid") MiB, nginx ($workers workers) $(peak_mib $nginx_pids) MiB"
