# The Galera nodes of scripts/cluster: configuration, bootstrap, joining, recovery after a
# crash, and the optional network namespace of one node with the links that connect it.
# Source it after cluster_procs.sh, with CLUSTER_STATE, CLUSTER_ROOT and the ports loaded
# (SQL_i, GCOMM_i, IST_i, SST_i for i = 1..3).
#
# Node i lives in $CLUSTER_STATE/db$i: my.cnf, data/, err.log, tmp/, sock. mariadbd runs as
# the OS user mysql (rsync state transfers fail for root); the folder is owned by mysql.

: "${CLUSTER_DB_TIMEOUT:=180}"  # bound for a node to become Synced
CLUSTER_NODES=(1 2 3)

db_dir() { echo "$CLUSTER_STATE/db$1"; }
db_sock() { echo "$CLUSTER_STATE/db$1/sock"; }
db_port() { local v="SQL_$1"; echo "${!v}"; }

# db_sql I ARGS...: the mariadb client as root on node I over its Unix socket.
db_sql() {
  local i=$1
  shift
  mariadb --no-defaults --socket="$(db_sock "$i")" --user=root --connect-timeout=2 "$@"
}

# The node's wsrep_local_state_comment (Synced, Joining, Donor/Desynced, ...), or nothing.
db_state() {
  db_sql "$1" -N -B -e "SHOW GLOBAL STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2
}

db_synced() { [[ $(db_state "$1") == Synced ]]; }

# The provider options of deploy/galera.cnf, with a gcache sized for a test machine.
_db_deploy_provider_options() {
  sed -n -E 's/^wsrep_provider_options[[:space:]]*=[[:space:]]*"(.*)"[[:space:]]*$/\1/p' \
    "$CLUSTER_ROOT/deploy/galera.cnf" | sed -E "s/gcache\.size=[^;]*/gcache.size=${CLUSTER_GCACHE:-128M}/"
}

db_write_config() {
  local i=$1 dir gcomm_list="" j g
  dir=$(db_dir "$i")
  for j in "${CLUSTER_NODES[@]}"; do
    g="GCOMM_$j"
    gcomm_list+="${gcomm_list:+,}127.0.0.1:${!g}"
  done
  local gv="GCOMM_$i" iv="IST_$i" sv="SST_$i"
  cat >"$dir/my.cnf" <<CNF
# Written by scripts/cluster: deploy/galera.cnf with this node's folders and ports.
!include $CLUSTER_ROOT/deploy/galera.cnf
[mariadbd]
user = mysql
datadir = $dir/data
tmpdir = $dir/tmp
socket = $(db_sock "$i")
port = $(db_port "$i")
bind_address = 127.0.0.1
skip_name_resolve
pid_file = $dir/pid
log_error = $dir/err.log
innodb_buffer_pool_size = 64M
wsrep_node_name = db$i
wsrep_node_address = 127.0.0.1
wsrep_cluster_address = gcomm://$gcomm_list
wsrep_sst_receive_address = 127.0.0.1:${!sv}
wsrep_provider_options = "$(_db_deploy_provider_options);gmcast.listen_addr=tcp://127.0.0.1:${!gv};ist.recv_addr=127.0.0.1:${!iv}"
CNF
}

# The seqno recorded in grastate.dat (-1 after a crash), or nothing without one.
_db_grastate() {
  sed -n -E "s/^$2:[[:space:]]*//p" "$(db_dir "$1")/data/grastate.dat" 2>/dev/null
}

# db_recover I: the node's last committed position as UUID:SEQNO, from InnoDB (mariadbd
# --wsrep-recover), for a node whose grastate.dat lost it in a crash.
db_recover() {
  local i=$1 dir log
  dir=$(db_dir "$i")
  log=$dir/recover.log
  : >"$log"
  chown mysql:mysql "$log"
  mariadbd --defaults-file="$dir/my.cnf" --wsrep-recover --log-error="$log" >/dev/null 2>&1 || true
  sed -n -E 's/.*WSREP: Recovered position: ([0-9a-f-]+:-?[0-9]+).*/\1/p' "$log" | tail -n 1
}

# db_launch I [--wsrep-new-cluster]: starts mariadbd of node I in the background, inside
# the node's network namespace when it has one, recovering the position first after a crash
# (with it the node catches up incrementally instead of by a full copy).
db_launch() {
  local i=$1 dir extra=("${@:2}") position
  dir=$(db_dir "$i")
  if [[ -f $dir/data/grastate.dat && $(_db_grastate "$i" seqno) == -1 && -f $dir/data/ibdata1 ]]; then
    position=$(db_recover "$i")
    if [[ -n $position ]]; then
      extra+=("--wsrep-start-position=$position")
    fi
  fi
  rm -f "$dir/pid" "$(db_sock "$i")"
  local prefix=()
  if [[ ${CLUSTER_NETNS_NODE:-} == "$i" ]]; then
    prefix=(ip netns exec "$(netns_name)")
  fi
  proc_spawn "db$i" db "$(db_port "$i")" "$dir/stdout.log" \
    "${prefix[@]}" mariadbd --defaults-file="$dir/my.cnf" "${extra[@]}"
}

# db_wait_synced I: waits until node I is Synced; fails when its process ends first.
db_wait_synced() {
  local i=$1 pid deadline
  pid=$(proc_field "db$i" pid)
  deadline=$((SECONDS + CLUSTER_DB_TIMEOUT))
  until db_synced "$i"; do
    if ! proc_alive "$pid"; then
      echo "cluster: database node db$i ended while starting; the end of its log:" >&2
      tail -n 30 "$(db_dir "$i")/err.log" >&2 || true
      return 1
    fi
    if ((SECONDS >= deadline)); then
      echo "cluster: database node db$i was not Synced within ${CLUSTER_DB_TIMEOUT}s" >&2
      tail -n 30 "$(db_dir "$i")/err.log" >&2 || true
      return 1
    fi
    sleep 0.1
  done
}

db_prepare_dir() {
  local dir
  dir=$(db_dir "$1")
  mkdir -p "$dir/data" "$dir/tmp"
  db_write_config "$1"
  chown -R mysql:mysql "$dir"
}

# db_initialise 1: system tables for the node that founds the cluster; joiners get
# everything by state transfer.
db_initialise() {
  local dir
  dir=$(db_dir "$1")
  if [[ -d $dir/data/mysql ]]; then return 0; fi
  if ! mariadb-install-db --no-defaults --datadir="$dir/data" --user=mysql \
    --auth-root-authentication-method=normal --tmpdir="$dir/tmp" >"$dir/install.log" 2>&1; then
    echo "cluster: mariadb-install-db failed:" >&2
    cat "$dir/install.log" >&2
    return 1
  fi
  chown -R mysql:mysql "$dir"
}

# The node to found the cluster with: the one that left last (safe_to_bootstrap: 1), else
# after a crash of them all the most advanced, which is then marked safe to bootstrap.
db_choose_founder() {
  local i best="" best_seqno=-2 seqno position
  for i in "${CLUSTER_NODES[@]}"; do
    if [[ $(_db_grastate "$i" safe_to_bootstrap) == 1 ]]; then
      echo "$i"
      return 0
    fi
  done
  for i in "${CLUSTER_NODES[@]}"; do
    [[ -f $(db_dir "$i")/data/grastate.dat ]] || continue
    seqno=$(_db_grastate "$i" seqno)
    if [[ $seqno == -1 ]]; then
      position=$(db_recover "$i")
      seqno=${position##*:}
    fi
    if [[ -n $seqno ]] && ((seqno > best_seqno)); then
      best=$i
      best_seqno=$seqno
    fi
  done
  if [[ -z $best ]]; then
    echo 1
    return 0
  fi
  sed -i -E 's/^safe_to_bootstrap:.*/safe_to_bootstrap: 1/' "$(db_dir "$best")/data/grastate.dat"
  echo "$best"
}

# db_load_demo: the schema, the demo data and the users, through the founding node (they
# replicate to the others).
db_load_demo() {
  local i=$1 password=$2
  db_sql "$i" <<SQL
CREATE DATABASE IF NOT EXISTS absensi CHARACTER SET utf8mb4;
CREATE USER IF NOT EXISTS 'app'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER IF NOT EXISTS 'app'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON absensi.* TO 'app'@'127.0.0.1';
GRANT ALL PRIVILEGES ON absensi.* TO 'app'@'localhost';
CREATE USER IF NOT EXISTS 'haproxy'@'127.0.0.1';
SQL
  local anon
  for anon in $(db_sql "$i" -N -B -e "SELECT CONCAT(QUOTE(User),'@',QUOTE(Host)) FROM mysql.user WHERE User=''"); do
    db_sql "$i" -e "DROP USER $anon"
  done
  db_sql "$i" --database=absensi <"$CLUSTER_ROOT/db/schema.sql"
  db_sql "$i" --database=absensi <"$CLUSTER_ROOT/db/sample.sql"
}

# ---- the network namespace of one node (CLUSTER_NETNS_NODE) and its links ----
#
# The node listens on 127.0.0.1 inside a namespace of its own. Pairs of socat processes
# carry each of its ports out (host 127.0.0.1:P -> Unix socket -> namespace 127.0.0.1:P) and
# each port of the other nodes in, so every node sees the same addresses as without the
# namespace. Cutting the node off stops every link process: packets are neither delivered
# nor refused, as with a pulled cable. Letting it back in replaces them by fresh ones.

netns_name() { echo "attcl-$(printf '%s' "$CLUSTER_STATE" | md5sum | cut -c1-10)"; }

netns_create() {
  local ns
  ns=$(netns_name)
  if ! ip netns list | grep -qw "$ns"; then
    ip netns add "$ns"
  fi
  ip -n "$ns" link set lo up
}

netns_delete() {
  local ns
  ns=$(netns_name)
  if ip netns list 2>/dev/null | grep -qw "$ns"; then
    ip netns delete "$ns" || true
  fi
}

# The ports a node K in its namespace needs: "in PORT" for its own, "out PORT" for the others'.
_link_ports() {
  local k=$1 j v
  for v in SQL GCOMM IST SST; do
    v="${v}_$k"
    echo "in ${!v}"
  done
  for j in "${CLUSTER_NODES[@]}"; do
    [[ $j == "$k" ]] && continue
    for v in GCOMM IST SST; do
      v="${v}_$j"
      echo "out ${!v}"
    done
  done
}

_ns_listening() {
  ip netns exec "$(netns_name)" ss -Hltn "sport = :$1" | grep -q LISTEN
}

links_start() {
  local k=$1 ns dir direction port
  ns=$(netns_name)
  dir=$CLUSTER_STATE/links
  mkdir -p "$dir"
  while read -r direction port; do
    local sock=$dir/$direction-$port.sock
    rm -f "$sock"
    if [[ $direction == in ]]; then
      proc_spawn "link-$port-unix" link "$port" "$dir/links.log" \
        ip netns exec "$ns" socat "UNIX-LISTEN:$sock,fork" "TCP:127.0.0.1:$port"
      proc_spawn "link-$port-tcp" link "$port" "$dir/links.log" \
        socat "TCP-LISTEN:$port,bind=127.0.0.1,fork,reuseaddr" "UNIX-CONNECT:$sock"
      wait_until 10 "link of port $port" port_open "$port" || return 1
    else
      proc_spawn "link-$port-unix" link "$port" "$dir/links.log" \
        socat "UNIX-LISTEN:$sock,fork" "TCP:127.0.0.1:$port"
      proc_spawn "link-$port-tcp" link "$port" "$dir/links.log" \
        ip netns exec "$ns" socat "TCP-LISTEN:$port,bind=127.0.0.1,fork,reuseaddr" "UNIX-CONNECT:$sock"
      wait_until 10 "link of port $port in the namespace" _ns_listening "$port" || return 1
    fi
    wait_until 10 "link socket $sock" test -S "$sock" || return 1
  done < <(_link_ports "$k")
}

_link_names() {
  local f
  for f in "$CLUSTER_STATE"/procs/link-*; do
    if [[ -e $f ]]; then basename "$f"; fi
  done
}

# links_cut: freezes every link process and the connections they carry.
links_cut() {
  local name
  for name in $(_link_names); do
    proc_signal "$name" STOP || true
  done
}

links_stop() {
  local name
  for name in $(_link_names); do
    proc_stop "$name" KILL
    rm -f "$CLUSTER_STATE/procs/$name"
  done
}
