# What scripts/cluster runs in front of the Galera nodes: one agent check per node,
# HAProxy (the database address of the service), the service instances, nginx. Source it
# after cluster_procs.sh and cluster_db.sh, with the ports loaded (AGENT_i, HAPROXY_PORT,
# SERVICE_PORT_n, NGINX_PORT) and CLUSTER_INSTANCES set.

: "${CLUSTER_START_TIMEOUT:=60}"  # bound for HAProxy, an instance or nginx to answer

# ---- agent checks: deploy/galera-agent, once per connection, as systemd's socket would ----
agent_start() {
  local i=$1 v="AGENT_$1"
  proc_spawn "agent$i" agent "${!v}" "$CLUSTER_STATE/agent$i.log" \
    socat "TCP-LISTEN:${!v},bind=127.0.0.1,fork,reuseaddr" \
    "EXEC:$CLUSTER_ROOT/deploy/galera-agent --no-defaults --socket=$(db_sock "$i") --user=root"
  wait_alive "agent$i" 10 "agent check of db$i listening" port_open "${!v}"
}

# ---- HAProxy: deploy/haproxy.cfg on loopback ----
haproxy_socket() { echo "$CLUSTER_STATE/haproxy/admin.sock"; }

haproxy_write_config() {
  local dir=$CLUSTER_STATE/haproxy i script=""
  mkdir -p "$dir"
  for i in "${CLUSTER_NODES[@]}"; do
    local s="SQL_$i" a="AGENT_$i"
    script+="s|server db$i 10\\.0\\.0\\.2$i:3306 (.*) agent-addr 10\\.0\\.0\\.2$i agent-port 9200|server db$i 127.0.0.1:${!s} \\1 agent-addr 127.0.0.1 agent-port ${!a}|;"
  done
  # A foreground process of this user, without syslog: the lines that daemonise, change
  # user or log go; addresses and the admin socket move to loopback and the state folder.
  sed -E -e '/^[[:space:]]*(log|chroot|user|group|daemon)([[:space:]]|$)/d' \
    -e '/^[[:space:]]*option (tcplog|dontlognull)/d' \
    -e "s|stats socket [^ ]+|stats socket $(haproxy_socket)|" \
    -e "s|bind 10\\.0\\.0\\.20:3306|bind 127.0.0.1:$HAPROXY_PORT|" \
    -e "$script" "$CLUSTER_ROOT/deploy/haproxy.cfg" >"$dir/haproxy.cfg"
  if grep -v '^[[:space:]]*#' "$dir/haproxy.cfg" | grep -q '10\.0\.0\.'; then
    echo "cluster: deploy/haproxy.cfg has addresses this script does not know how to move" >&2
    return 1
  fi
}

# haproxy_command COMMAND: one command on HAProxy's admin socket.
haproxy_command() {
  printf '%s\n' "$1" | socat -t 2 - "UNIX-CONNECT:$(haproxy_socket)"
}

# The node HAProxy sends connections to: the one in its stick table, else the first up.
haproxy_writer() {
  local name
  name=$(haproxy_command "show table galera" 2>/dev/null | sed -n -E 's/.*server_key=([^ ]+).*/\1/p' | head -n 1)
  if [[ -z $name ]]; then
    name=$(haproxy_command "show servers state galera" 2>/dev/null |
      awk '$1 ~ /^[0-9]+$/ && $6 == 2 {print $4; exit}')
  fi
  echo "$name"
}

haproxy_node_up() {
  haproxy_command "show servers state galera" | awk -v n="$1" '$4 == n && $6 == 2 {up = 1} END {exit !up}'
}

haproxy_start() {
  haproxy_write_config || return 1
  haproxy -c -q -f "$CLUSTER_STATE/haproxy/haproxy.cfg" || return 1
  proc_spawn haproxy haproxy "$HAPROXY_PORT" "$CLUSTER_STATE/haproxy/haproxy.log" \
    haproxy -db -f "$CLUSTER_STATE/haproxy/haproxy.cfg"
  wait_alive haproxy "$CLUSTER_START_TIMEOUT" "HAProxy listening" port_open "$HAPROXY_PORT" || {
    tail -n 5 "$CLUSTER_STATE/haproxy/haproxy.log" >&2
    return 1
  }
  # Every Synced node up in HAProxy's view before the first connection: otherwise that one
  # could go to a backup and stick there.
  local i
  for i in "${CLUSTER_NODES[@]}"; do
    if db_synced "$i"; then
      wait_alive haproxy "$CLUSTER_START_TIMEOUT" "HAProxy seeing db$i up" haproxy_node_up "db$i"
    fi
  done
}

# ---- service instances ----
service_binary() { echo "${ATTENDANCE_BINARY:-$CLUSTER_ROOT/build/release/server/attendance}"; }

# The instances share the key, the signing secret and the selfie folder, so a token issued
# by one is accepted by every other and every image is served by each.
service_write_config() {
  local n=$1 dir=$CLUSTER_STATE/service$n
  mkdir -p "$dir" "$CLUSTER_STATE/document/selfie_attachment" "$CLUSTER_STATE/images/clockout" \
    "$CLUSTER_STATE/images/cuti" "$CLUSTER_STATE/images/ijin"
  if [[ ! -s $CLUSTER_STATE/key.pem ]]; then
    openssl genrsa -traditional -out "$CLUSTER_STATE/key.pem" 2048 2>/dev/null
    chmod 600 "$CLUSTER_STATE/key.pem"
  fi
  [[ -s $CLUSTER_STATE/secretkey ]] || openssl rand -hex 32 >"$CLUSTER_STATE/secretkey"
  cat >"$dir/config.yaml" <<YAML
# Written by scripts/cluster: instance $n, through HAProxy to the Galera nodes.
DBuser: app
DBpass: "$(cat "$CLUSTER_STATE/app_password")"
DBhost: 127.0.0.1
DBport: "$HAPROXY_PORT"
DBname: absensi
secretkey: "$(cat "$CLUSTER_STATE/secretkey")"
tokenExpiration: 60
privatekey: $CLUSTER_STATE/key.pem
document: $CLUSTER_STATE/document/
notFoundImage: $CLUSTER_ROOT/assets/not-found.png
clockInFolder: $CLUSTER_STATE/document/selfie_attachment/
clockOutFolder: $CLUSTER_STATE/images/clockout/
cutiFolder: $CLUSTER_STATE/images/cuti/
ijinFolder: $CLUSTER_STATE/images/ijin/
YAML
  chmod 600 "$dir/config.yaml"
}

service_answers() {
  curl -s -o /dev/null --max-time 2 -w '%{http_code}' "http://127.0.0.1:$1/query?query=%7B__typename%7D" | grep -q 200
}

# service_start N: instance N in its own folder (its config.yaml) on its own port. A small
# shell beside it waits for it and writes its exit status to serviceN/exit; the recorded pid
# is the instance's own, so signals go straight to it. The shell ignores SIGTERM only after
# starting the instance: an ignored signal would be inherited.
service_start() {
  local n=$1 v="SERVICE_PORT_$1" dir=$CLUSTER_STATE/service$1 binary
  binary=$(service_binary)
  service_write_config "$n"
  rm -f "$dir/pid" "$dir/exit"
  (
    cd "$dir"
    setsid bash -c '"$@" & echo $! > pid; trap "" TERM HUP; wait $!; echo $? > exit' \
      service-wrapper env PORT="${!v}" ${CLUSTER_IO_THREADS:+IO_THREADS=$CLUSTER_IO_THREADS} \
      "$binary" </dev/null >>"$dir/service.log" 2>&1 &
  )
  wait_until 10 "instance $n starting" test -s "$dir/pid" || return 1
  proc_record "service$n" service "${!v}" "$(cat "$dir/pid")"
  local deadline=$((SECONDS + CLUSTER_START_TIMEOUT))
  until service_answers "${!v}"; do
    if [[ -s $dir/exit ]] || ((SECONDS >= deadline)); then
      echo "cluster: instance $n did not come up; the end of its log:" >&2
      tail -n 20 "$dir/service.log" >&2
      return 1
    fi
    sleep 0.1
  done
}

# ---- nginx: deploy/nginx-attendance.conf on loopback ----
nginx_write_config() {
  local dir=$CLUSTER_STATE/nginx servers="" n
  mkdir -p "$dir/logs" "$dir/temp"
  for n in $(seq 1 "$CLUSTER_INSTANCES"); do
    local v="SERVICE_PORT_$n"
    servers+="    server 127.0.0.1:${!v} max_fails=3 fail_timeout=10s;\\n"
  done
  sed -E -e '/^[[:space:]]*server 10\.0\.0\.[0-9]+:8080/d' \
    -e "s|^upstream attendance \\{|&\\n$servers|" \
    -e "s|^([[:space:]]*)listen 80;|\\1listen 127.0.0.1:$NGINX_PORT;|" \
    "$CLUSTER_ROOT/deploy/nginx-attendance.conf" >"$dir/site.conf"
  cat >"$dir/nginx.conf" <<CONF
# Written by scripts/cluster: deploy/nginx-attendance.conf with loopback addresses.
worker_processes ${CLUSTER_NGINX_WORKERS:-2};
error_log $dir/logs/error.log warn;
pid $dir/nginx.pid;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  include $dir/site.conf;
}
CONF
}

nginx_start() {
  local dir=$CLUSTER_STATE/nginx
  nginx_write_config
  nginx -q -t -p "$dir" -c "$dir/nginx.conf" || return 1
  proc_spawn nginx nginx "$NGINX_PORT" "$dir/logs/stderr.log" \
    nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;'
  wait_alive nginx "$CLUSTER_START_TIMEOUT" "nginx answering" service_answers "$NGINX_PORT" || {
    tail -n 5 "$dir/logs/error.log" "$dir/logs/stderr.log" >&2
    return 1
  }
}
