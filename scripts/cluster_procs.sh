# Bookkeeping of the processes that scripts/cluster starts. Source it after setting
# CLUSTER_STATE (the state folder). Each process has a record $CLUSTER_STATE/procs/NAME
# holding "ROLE PORT PID"; every process runs in a session (and process group) of its own,
# so that stopping it reaches the children it forked (socat connections, nginx workers,
# state-transfer scripts) and a Ctrl-C on the caller's terminal reaches none of them.

# Bound, in seconds, for a process to end after SIGTERM before it gets SIGKILL.
: "${CLUSTER_STOP_TIMEOUT:=30}"

# True while PID exists and is not a zombie.
proc_alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != Z && $state != X ]]
}

# True when PID is alive and belongs to this cluster: its command line or its working
# folder names the state folder (a recycled pid never does).
proc_ours() {
  local pid=$1 cmdline cwd
  proc_alive "$pid" || return 1
  cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || return 1
  cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null || true)
  [[ $cmdline == *"$CLUSTER_STATE"* || $cwd == "$CLUSTER_STATE"* ]]
}

# proc_record NAME ROLE PORT PID
proc_record() {
  mkdir -p "$CLUSTER_STATE/procs"
  printf '%s %s %s\n' "$2" "$3" "$4" >"$CLUSTER_STATE/procs/$1"
}

# proc_field NAME role|port|pid
proc_field() {
  local role port pid
  [[ -s $CLUSTER_STATE/procs/$1 ]] || return 1
  read -r role port pid <"$CLUSTER_STATE/procs/$1"
  case $2 in role) echo "$role" ;; port) echo "$port" ;; pid) echo "$pid" ;; esac
}

# The pid of NAME when it is running, else nothing and status 1.
proc_pid() {
  local pid
  pid=$(proc_field "$1" pid) || return 1
  proc_ours "$pid" || return 1
  echo "$pid"
}

# proc_spawn NAME ROLE PORT LOG COMMAND...: starts COMMAND in a session of its own with its
# output appended to LOG and records it. The recorded pid is the command's own: setsid
# execs in place because a child of a script without job control leads no process group.
proc_spawn() {
  local name=$1 role=$2 port=$3 log=$4
  shift 4
  setsid "$@" </dev/null >>"$log" 2>&1 &
  proc_record "$name" "$role" "$port" "$!"
}

# proc_signal NAME SIGNAL: sends SIGNAL to the process group of NAME.
proc_signal() {
  local pid
  pid=$(proc_pid "$1") || return 1
  kill "-$2" -- "-$pid" 2>/dev/null || kill "-$2" "$pid"
}

# proc_stop NAME [SIGNAL]: ends NAME (SIGTERM by default) and its process group, waits
# until it is gone, and sends SIGKILL after CLUSTER_STOP_TIMEOUT seconds.
proc_stop() {
  local name=$1 signal=${2:-TERM} pid deadline
  pid=$(proc_pid "$name") || return 0
  kill "-$signal" -- "-$pid" 2>/dev/null || kill "-$signal" "$pid" 2>/dev/null || true
  deadline=$((SECONDS + CLUSTER_STOP_TIMEOUT))
  while proc_alive "$pid"; do
    if ((SECONDS >= deadline)); then
      echo "cluster: $name (pid $pid) did not stop within ${CLUSTER_STOP_TIMEOUT}s: killing it" >&2
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
      deadline=$((SECONDS + 10))
    fi
    sleep 0.05
  done
  # Children left in the group (a socat connection, a transfer script) go too.
  kill -KILL -- "-$pid" 2>/dev/null || true
}

# _poll_until PID NAME SECONDS WHAT COMMAND...: polls COMMAND every 0.1 s until it succeeds;
# fails with a message naming WHAT after SECONDS, and at once when the process PID (NAME)
# ends, unless PID is empty.
_poll_until() {
  local pid=$1 name=$2 limit=$3 what=$4 deadline
  shift 4
  deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if [ -n "$pid" ] && ! proc_alive "$pid"; then
      echo "cluster: $name ended before $what" >&2
      return 1
    fi
    if ((SECONDS >= deadline)); then
      echo "cluster: $what did not happen within ${limit}s" >&2
      return 1
    fi
    sleep 0.1
  done
}

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds, for SECONDS at most.
wait_until() {
  _poll_until "" "" "$@"
}

# wait_alive NAME SECONDS WHAT COMMAND...: as wait_until, failing at once when the
# process NAME ends (its log then tells why).
wait_alive() {
  local name=$1 pid
  shift
  pid=$(proc_field "$name" pid)
  _poll_until "$pid" "$name" "$@"
}

# True while something accepts TCP connections on 127.0.0.1:PORT.
port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# free_ports N [TAKEN...]: N distinct TCP ports of 127.0.0.1, free right now and none of
# TAKEN (ports chosen before, perhaps bound only now and then, like a state-transfer port),
# taken from below the kernel's range of ephemeral ports: an outgoing connection of any
# process on the machine may take a port of that range at any moment, one below it only
# when bound on purpose.
free_ports() {
  python3 - "$@" <<'PY'
import random, socket, sys
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
taken = {int(p) for p in sys.argv[2:]}
candidates = [p for p in (range(10000, low) if low > 11000 else range(low, 65536)) if p not in taken]
random.shuffle(candidates)
socks = []
for port in candidates:
    if len(socks) == int(sys.argv[1]):
        break
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        s.close()
        continue
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}
