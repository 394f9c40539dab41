"""A throwaway cluster started by scripts/cluster in a temporary state folder.

The cluster is stopped and its folder removed when the test leaves the `with` block, and
also when the test process dies without cleaning up (a crash, ctest's time-out): a reaper
process waits on a pipe that only this process holds and purges the cluster at its end.
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time


class ClusterError(Exception):
    pass


def poll(what, condition, limit, interval=0.1):
    """Waits until condition() is true, at most `limit` seconds; returns its value."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise ClusterError(f"{what}: not within {limit} s")
        time.sleep(interval)


class LocalCluster:
    def __init__(self, root, binary, instances=2, netns_node=None):
        self.root = root
        self.script = os.path.join(root, "scripts", "cluster")
        self.state = tempfile.mkdtemp(prefix="attendance-cluster.")
        self.env = dict(os.environ, CLUSTER_DIR=self.state, ATTENDANCE_BINARY=binary,
                        CLUSTER_INSTANCES=str(instances))
        # Short bounds: a test should fail fast, not wait out a production time-out.
        self.env.setdefault("CLUSTER_STOP_TIMEOUT", "20")
        if netns_node:
            self.env["CLUSTER_NETNS_NODE"] = str(netns_node)
        self.url = None
        self._reaper = None

    # ---- lifetime ----
    def __enter__(self):
        self._reaper = subprocess.Popen(
            ["bash", "-c", 'cat >/dev/null; exec "$0" purge >/dev/null 2>&1', self.script],
            stdin=subprocess.PIPE, env=self.env, start_new_session=True)
        out = self.run("up", timeout=600)
        self.url = out.strip().splitlines()[-1].rstrip("/")
        return self

    def __exit__(self, *exc):
        if exc[0] is not None and not getattr(exc[1], "quiet", False):
            self.dump_logs()
        try:
            self.run("purge", timeout=300, check=False)
        finally:
            self._reaper.stdin.close()
            self._reaper.wait(timeout=300)
        return False

    def run(self, *args, timeout=300, check=True):
        proc = subprocess.run([self.script, *args], env=self.env, capture_output=True,
                              text=True, timeout=timeout)
        if check and proc.returncode != 0:
            raise ClusterError(f"scripts/cluster {' '.join(args)} failed ({proc.returncode}):\n"
                               f"{proc.stdout}\n{proc.stderr}")
        return proc.stdout

    def dump_logs(self):
        for rel in ["db1/err.log", "db2/err.log", "db3/err.log", "haproxy/haproxy.log",
                    "nginx/logs/error.log"]:
            path = os.path.join(self.state, rel)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    tail = f.readlines()[-15:]
                sys.stderr.write(f"---- {rel} (last lines)\n{''.join(tail)}")

    # ---- processes ----
    def status(self):
        """name -> (role, pid or None, port)"""
        result = {}
        for line in self.run("status").splitlines():
            fields = line.split()
            role, pid, port, name = fields[0], fields[1], fields[2], fields[3]
            result[name] = (role, None if pid == "-" else int(pid), int(port))
        return result

    def writer(self):
        names = [n for n, (role, pid, _) in self.status().items() if role == "db-writer" and pid]
        return names[0] if names else None

    def pid(self, name):
        return self.status()[name][1]

    def port(self, name):
        return self.status()[name][2]

    def kill(self, name):
        """SIGKILL of one process; returns once its sockets are closed, with the monotonic
        times of the signal and of that moment. A killed process's leader turns zombie
        before its other threads have gone and its descriptors are released: the proof is
        its listening port refusing connections."""
        role, pid, port = self.status()[name]
        signalled = time.monotonic()
        os.kill(pid, signal.SIGKILL)

        def refused():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return False
            except ConnectionRefusedError:
                return True
            except ConnectionResetError:
                # Taken into the backlog of a listener that is being torn down: not gone yet.
                return False
        poll(f"{name} (pid {pid}) closing its port {port}", refused, 10, interval=0.001)
        return signalled, time.monotonic()

    def log_size(self, name):
        """Bytes in an instance's log (it logs every SQL statement it runs)."""
        try:
            return os.path.getsize(os.path.join(self.state, name, "service.log"))
        except FileNotFoundError:
            return 0

    def log_since(self, name, offset):
        """The text an instance has logged past `offset` bytes of its log."""
        try:
            with open(os.path.join(self.state, name, "service.log"), "rb") as log:
                log.seek(offset)
                return log.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def instances(self):
        return sorted(n for n, (role, _, _) in self.status().items() if role == "service")

    # ---- database nodes, reached over their Unix sockets ----
    def sql(self, node, statement, database="absensi"):
        sock = os.path.join(self.state, f"db{node}", "sock")
        proc = subprocess.run(["mariadb", "--no-defaults", f"--socket={sock}", "--user=root",
                               "--connect-timeout=2", "-N", "-B", f"--database={database}",
                               "-e", statement], capture_output=True, text=True, timeout=60)
        if proc.returncode != 0:
            raise ClusterError(f"db{node}: {statement[:80]}: {proc.stderr.strip()}")
        return [line.split("\t") for line in proc.stdout.splitlines()]

    def haproxy_up(self, name):
        """True when HAProxy's checks pass for the node NAME (db1...)."""
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(5)
            s.connect(os.path.join(self.state, "haproxy", "admin.sock"))
            s.sendall(b"show servers state galera\n")
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
        for line in answer.decode().splitlines():
            fields = line.split()
            if len(fields) > 5 and fields[3] == name:
                return fields[5] == "2"  # srv_op_state: 2 is running
        return False

    def node_behind_haproxy(self):
        """The name of the node that a new connection through HAProxy reaches."""
        with open(os.path.join(self.state, "app_password")) as f:
            password = f.read().strip()
        proc = subprocess.run(["mariadb", "--no-defaults", "--host=127.0.0.1",
                               f"--port={self.port('haproxy')}", "--user=app",
                               f"--password={password}", "--connect-timeout=5", "-N", "-B",
                               "-e", "SELECT @@wsrep_node_name"],
                              capture_output=True, text=True, timeout=60)
        if proc.returncode != 0:
            raise ClusterError(f"through HAProxy: {proc.stderr.strip()}")
        return proc.stdout.strip()

    def direct_instance(self, node):
        """An extra instance of the service connected straight to db NODE, not through
        HAProxy: a context manager yielding its port."""
        cluster = self

        class Direct:
            def __enter__(self):
                folder = os.path.join(cluster.state, f"direct{node}")
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(cluster.state, "service1", "config.yaml")) as f:
                    config = f.read()
                sql_port = cluster.port(f"db{node}")
                config = re.sub(r'(?m)^DBport: .*$', f'DBport: "{sql_port}"', config)
                with open(os.path.join(folder, "config.yaml"), "w") as f:
                    f.write(config)
                with socket.socket() as s:
                    s.bind(("127.0.0.1", 0))
                    self.port = s.getsockname()[1]
                self.log = open(os.path.join(folder, "service.log"), "wb")
                self.proc = subprocess.Popen([cluster.env["ATTENDANCE_BINARY"]], cwd=folder,
                                             env=dict(os.environ, PORT=str(self.port)),
                                             stdout=self.log, stderr=self.log)

                def answers():
                    if self.proc.poll() is not None:
                        raise ClusterError(f"the instance on db{node} ended ({self.proc.returncode})")
                    try:
                        socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                        return True
                    except OSError:
                        return False
                poll(f"the instance on db{node} listening", answers, 30)
                return self.port

            def __exit__(self, *exc):
                self.proc.kill()
                self.proc.wait(timeout=30)
                self.log.close()
                return False
        return Direct()

    def node_state(self, node):
        try:
            rows = self.sql(node, "SHOW GLOBAL STATUS LIKE 'wsrep_local_state_comment'",
                            database="mysql")
            return rows[0][1] if rows else ""
        except (ClusterError, subprocess.TimeoutExpired):
            return ""

    def wait_synced(self, node, limit=120):
        poll(f"db{node} Synced", lambda: self.node_state(node) == "Synced", limit)

    def cluster_size(self, node):
        rows = self.sql(node, "SHOW GLOBAL STATUS LIKE 'wsrep_cluster_size'", database="mysql")
        return int(rows[0][1])

    def add_staff(self, count):
        """count active staff of company C1: ids T00001..., numbers N00001..., e-mail
        tNNNNN@example.test, Google identifier g-NNNNN. Written on db1, replicated."""
        self.sql(1, f"""
            INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail,
                                 M_StaffM_CompanyID, M_StaffIsActive, M_StaffIDGoogleSignIn)
            SELECT CONCAT('T', LPAD(seq, 5, '0')), CONCAT('N', LPAD(seq, 5, '0')),
                   CONCAT('Test Staff ', seq), CONCAT('t', LPAD(seq, 5, '0'), '@example.test'),
                   'C1', 'Y', CONCAT('g-', LPAD(seq, 5, '0'))
            FROM seq_1_to_{count}""")
        # Applied everywhere before the load starts (each node's read waits for it).
        for node in (1, 2, 3):
            poll(f"the staff rows on db{node}", lambda: self.sql(
                node, "SELECT COUNT(*) FROM m_staff WHERE M_StaffID LIKE 'T%'")[0][0] == str(count), 60)
