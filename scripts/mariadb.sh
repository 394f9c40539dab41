# Private MariaDB servers for development and tests. Source this file, then:
#
#   mariadb_start DIR PORT      start (or reuse) a server with its data in DIR, on 127.0.0.1:PORT
#   mariadb_stop DIR            stop the server started in DIR and wait until it is gone
#   mariadb_load DIR DB FILE... create database DB when missing and load the SQL files as root
#   mariadb_socket DIR          print the server's Unix socket path
#   mariadb_pid DIR             print the server's process id
#   free_port                   print a TCP port on 127.0.0.1 that is free right now
#
# The server never reads the system's /etc/mysql settings and listens on 127.0.0.1 only.
# root logs in through the Unix socket without a password. The application user
# (MARIADB_APP_USER, default "app", password MARIADB_APP_PASSWORD, default "apppw") exists
# for 'user'@'127.0.0.1' and 'user'@'localhost' with all privileges, so that tests can create
# databases of their own.
#
# Files in DIR: data/ (the data folder), pid, err.log (the server's error log), install.log,
# socket_path (where the Unix socket lives: DIR/sock, or a short folder under /tmp when DIR
# is too long for a socket path).
#
# Every function returns non-zero on failure and never exits the calling shell.

# Longest socket path we use; the kernel limit is 107 bytes.
_MARIADB_MAX_SOCKET_PATH=100

_mariadb_abs_dir() {
  local dir=$1
  mkdir -p -- "$dir" || return 1
  (cd -- "$dir" && pwd -P)
}

_mariadb_client() {
  local sock=$1
  shift
  mariadb --no-defaults --socket="$sock" --user=root "$@"
}

# Prints the socket path for DIR, choosing (and recording) one when there is none yet.
_mariadb_choose_socket() {
  local dir=$1 sock
  if [[ -s $dir/socket_path ]]; then
    sock=$(<"$dir/socket_path")
    mkdir -p -- "$(dirname -- "$sock")" || return 1
    printf '%s\n' "$sock"
    return 0
  fi
  sock=$dir/sock
  if ((${#sock} > _MARIADB_MAX_SOCKET_PATH)); then
    local short
    short=$(mktemp -d /tmp/mdb-XXXXXX) || return 1
    sock=$short/sock
  fi
  printf '%s\n' "$sock" >"$dir/socket_path" || return 1
  printf '%s\n' "$sock"
}

mariadb_socket() {
  local dir
  dir=$(_mariadb_abs_dir "${1:?usage: mariadb_socket DIR}") || return 1
  [[ -s $dir/socket_path ]] || { echo "mariadb_socket: no server was started in $dir" >&2; return 1; }
  cat -- "$dir/socket_path"
}

# True while the process exists and is not a zombie waiting for its parent.
_mariadb_alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != Z && $state != X ]]
}

# True when the pid recorded in DIR belongs to a live mariadbd of that data folder.
_mariadb_running_pid() {
  local dir=$1 pid
  [[ -s $dir/pid ]] || return 1
  pid=$(<"$dir/pid")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  local cmdline
  cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || return 1
  [[ $cmdline == *"--datadir=$dir/data "* ]] || return 1
  _mariadb_alive "$pid" || return 1
  printf '%s\n' "$pid"
}

mariadb_pid() {
  local dir
  dir=$(_mariadb_abs_dir "${1:?usage: mariadb_pid DIR}") || return 1
  _mariadb_running_pid "$dir" || { echo "mariadb_pid: no server running in $dir" >&2; return 1; }
}

free_port() {
  python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
}

mariadb_start() {
  local usage="usage: mariadb_start DIR PORT"
  local dir port sock pid
  dir=$(_mariadb_abs_dir "${1:?$usage}") || return 1
  port=${2:?$usage}
  if ! [[ $port =~ ^[0-9]+$ ]] || ((port < 1 || port > 65535)); then
    echo "mariadb_start: bad port '$port'" >&2
    return 1
  fi
  sock=$(_mariadb_choose_socket "$dir") || return 1

  if pid=$(_mariadb_running_pid "$dir"); then
    echo "mariadb_start: reusing the server already running in $dir (pid $pid)" >&2
  else
    # Temporary tables of its own: servers set up side by side in a shared /tmp have been
    # seen removing each other's bootstrap files.
    mkdir -p -- "$dir/tmp"
    if [[ ! -d $dir/data/mysql ]]; then
      if ! mariadb-install-db --no-defaults --datadir="$dir/data" --user="$(id -un)" \
        --auth-root-authentication-method=normal --tmpdir="$dir/tmp" >"$dir/install.log" 2>&1; then
        echo "mariadb_start: mariadb-install-db failed:" >&2
        cat -- "$dir/install.log" >&2
        return 1
      fi
    fi
    rm -f -- "$dir/pid" "$sock"
    # A session of its own, so that signals meant for the caller's terminal do not reach it;
    # it runs until mariadb_stop.
    setsid mariadbd --no-defaults --datadir="$dir/data" --socket="$sock" --port="$port" \
      --bind-address=127.0.0.1 --skip-name-resolve --user="$(id -un)" --pid-file="$dir/pid" \
      --log-error="$dir/err.log" --skip-log-bin --max-connections=2000 --tmpdir="$dir/tmp" \
      --innodb-flush-log-at-trx-commit=2 \
      </dev/null >>"$dir/stdout.log" 2>&1 &
    local launcher=$!
    local deadline=$((SECONDS + 60))
    until _mariadb_client "$sock" -e 'SELECT 1' >/dev/null 2>&1; do
      if ((SECONDS >= deadline)) || ! kill -0 "$launcher" 2>/dev/null; then
        echo "mariadb_start: the server in $dir did not come up; its error log:" >&2
        cat -- "$dir/err.log" >&2 2>/dev/null || true
        kill "$launcher" 2>/dev/null || true
        return 1
      fi
      sleep 0.1
    done
    pid=$(_mariadb_running_pid "$dir") || {
      echo "mariadb_start: the server answers but wrote no pid file in $dir" >&2
      return 1
    }
  fi

  local user=${MARIADB_APP_USER:-app} password=${MARIADB_APP_PASSWORD:-apppw}
  # Quote for SQL string literals: double every single quote and backslash.
  local quser=${user//\\/\\\\} qpassword=${password//\\/\\\\}
  quser=${quser//\'/\'\'}
  qpassword=${qpassword//\'/\'\'}
  if ! _mariadb_client "$sock" <<SQL; then
CREATE USER IF NOT EXISTS '$quser'@'127.0.0.1' IDENTIFIED BY '$qpassword';
CREATE USER IF NOT EXISTS '$quser'@'localhost' IDENTIFIED BY '$qpassword';
GRANT ALL PRIVILEGES ON *.* TO '$quser'@'127.0.0.1';
GRANT ALL PRIVILEGES ON *.* TO '$quser'@'localhost';
SQL
    echo "mariadb_start: creating the user '$user' failed" >&2
    return 1
  fi
}

mariadb_stop() {
  local dir pid sock
  dir=$(_mariadb_abs_dir "${1:?usage: mariadb_stop DIR}") || return 1
  if ! pid=$(_mariadb_running_pid "$dir"); then
    echo "mariadb_stop: no server running in $dir" >&2
    return 0
  fi
  kill "$pid" || return 1
  local deadline=$((SECONDS + 60))
  while _mariadb_alive "$pid"; do
    if ((SECONDS >= deadline)); then
      echo "mariadb_stop: pid $pid did not stop in time, killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
      deadline=$((SECONDS + 10))
    fi
    sleep 0.05
  done
  # A short socket folder under /tmp belongs to DIR alone: remove it once empty.
  if [[ -s $dir/socket_path ]]; then
    sock=$(<"$dir/socket_path")
    if [[ $sock == /tmp/mdb-*/sock ]]; then
      rm -f -- "$sock" "$sock.lock"
      rmdir -- "$(dirname -- "$sock")" 2>/dev/null || true
    fi
  fi
  return 0
}

mariadb_load() {
  local usage="usage: mariadb_load DIR DBNAME FILE..."
  local dir db sock file
  dir=$(_mariadb_abs_dir "${1:?$usage}") || return 1
  db=${2:?$usage}
  shift 2
  sock=$(mariadb_socket "$dir") || return 1
  local qdb=${db//\`/\`\`}
  _mariadb_client "$sock" -e "CREATE DATABASE IF NOT EXISTS \`$qdb\` CHARACTER SET utf8mb4" || return 1
  for file in "$@"; do
    if [[ ! -r $file ]]; then
      echo "mariadb_load: cannot read $file" >&2
      return 1
    fi
    _mariadb_client "$sock" --database="$db" <"$file" || {
      echo "mariadb_load: loading $file into $db failed" >&2
      return 1
    }
  done
}
