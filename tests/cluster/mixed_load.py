"""Mixed load through the load balancer: each client takes the next unused staff member,
logs in, checks the distance and clocks in with a selfie of its own (unique bytes), so that
every clock-in answered "OK" can be traced to exactly one row and one file afterwards.

Every request is recorded with its start and end time and its outcome.
"""
import base64
import http.client
import json
import os
import threading
import time
import urllib.parse

LOGIN = ('mutation($e: String!, $g: String!) { loginAttendance(email: $e, id_google_sign_in: $g)'
         ' { staff_id token } }')
DISTANCE = ('query($s: String!) { queryCheckDistance(M_StaffID: $s, M_CompanyID: "C1",'
            ' CurrentLatitude: "-6.2", CurrentLongitude: "106.8") { status selfie } }')
CLOCK_IN = ('mutation($s: String!, $t: String!, $p: String) { mutationClockInAttendance('
            'T_TransactionM_StaffID: $s, T_TransactionM_CompanyID: "C1",'
            ' T_TransactionCurrentLatitude: "-6.2", T_TransactionCurrentLongitude: "106.8",'
            ' T_TransactionCurrentDistance: "2800", T_TransactionSelfiePhoto: $p, token: $t,'
            ' isSelfie: "TRUE") { status message } }')

# A request that takes longer than this counts as failed (the client gives up).
REQUEST_TIMEOUT = float(os.environ.get("CLUSTER_TEST_REQUEST_TIMEOUT", "30"))


class Outcome:
    __slots__ = ("op", "staff", "start", "end", "ok", "detail")

    def __init__(self, op, staff, start, end, ok, detail):
        self.op, self.staff, self.start, self.end, self.ok, self.detail = op, staff, start, end, ok, detail

    def __repr__(self):
        return f"{self.op} {self.staff} at {self.start:.3f}-{self.end:.3f}: {self.detail}"


def selfie_bytes(staff):
    """A JPEG-looking payload that no other clock-in sends."""
    body = os.urandom(3000) + staff.encode()
    return b"\xff\xd8\xff\xe0" + body + b"\xff\xd9"


class MixedLoad:
    def __init__(self, url, clients=8, first_staff=1, staff_count=100000):
        parsed = urllib.parse.urlsplit(url)
        self.host, self.port = parsed.hostname, parsed.port
        self.clients = clients
        self._next = first_staff
        self._last = first_staff + staff_count - 1
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads = []
        self.outcomes = []          # every request
        self.clocked_in = {}        # staff id -> selfie bytes, for clock-ins answered OK

    def _take_staff(self):
        with self._lock:
            if self._next > self._last:
                return None
            n = self._next
            self._next += 1
            return n

    def _post(self, conn_box, op, staff, query, variables):
        body = json.dumps({"query": query, "variables": variables})
        start = time.monotonic()
        try:
            for attempt in (1, 2):
                reused = conn_box[0] is not None
                if conn_box[0] is None:
                    conn_box[0] = http.client.HTTPConnection(self.host, self.port, timeout=REQUEST_TIMEOUT)
                conn = conn_box[0]
                try:
                    conn.request("POST", "/query", body=body, headers={"Content-Type": "application/json"})
                    resp = conn.getresponse()
                    break
                except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError):
                    # A kept-alive connection that the balancer had closed before reading
                    # the request: sent again on a new connection, as HTTP clients do. A
                    # request the balancer forwarded is always answered, never dropped.
                    conn.close()
                    conn_box[0] = None
                    if not reused or attempt == 2:
                        raise
            payload = resp.read()
            status = resp.status
            if resp.getheader("Connection", "").lower() == "close":
                conn.close()
                conn_box[0] = None
        except (OSError, http.client.HTTPException) as e:
            if conn_box[0] is not None:
                conn_box[0].close()
            conn_box[0] = None
            self._record(op, staff, start, False, f"{type(e).__name__}: {e}")
            return None
        if status != 200:
            self._record(op, staff, start, False, f"HTTP {status}: {payload[:200]!r}")
            return None
        try:
            doc = json.loads(payload)
        except ValueError:
            self._record(op, staff, start, False, f"not JSON: {payload[:200]!r}")
            return None
        if doc.get("errors") or not doc.get("data"):
            self._record(op, staff, start, False, f"errors: {json.dumps(doc)[:300]}")
            return None
        return start, doc["data"]

    def _record(self, op, staff, start, ok, detail):
        with self._lock:
            self.outcomes.append(Outcome(op, staff, start, time.monotonic(), ok, detail))

    def _client(self):
        conn_box = [None]
        while not self._stop.is_set():
            n = self._take_staff()
            if n is None:
                return
            staff = f"T{n:05d}"
            got = self._post(conn_box, "login", staff, LOGIN,
                             {"e": f"t{n:05d}@example.test", "g": f"g-{n:05d}"})
            if got is None:
                continue
            start, data = got
            token = data["loginAttendance"]["token"]
            ok = data["loginAttendance"]["staff_id"] == staff and token.startswith("eyJ")
            self._record("login", staff, start, ok, "" if ok else f"bad answer {data}")
            if not ok:
                continue
            got = self._post(conn_box, "distance", staff, DISTANCE, {"s": staff})
            if got is None:
                continue
            start, data = got
            answer = data["queryCheckDistance"]
            ok = answer["status"] == "OK" and answer["selfie"] == "TRUE"
            self._record("distance", staff, start, ok, "" if ok else f"bad answer {data}")
            photo = selfie_bytes(staff)
            got = self._post(conn_box, "clockin", staff, CLOCK_IN, {
                "s": staff, "t": token,
                "p": "data:image/jpeg;base64," + base64.b64encode(photo).decode()})
            if got is None:
                continue
            start, data = got
            answer = data["mutationClockInAttendance"]
            ok = answer["status"] == "OK"
            self._record("clockin", staff, start, ok, "" if ok else f"bad answer {data}")
            if ok:
                with self._lock:
                    self.clocked_in[staff] = photo
        if conn_box[0] is not None:
            conn_box[0].close()

    def start(self):
        for _ in range(self.clients):
            t = threading.Thread(target=self._client, daemon=True)
            t.start()
            self._threads.append(t)

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(timeout=REQUEST_TIMEOUT + 10)
        if any(t.is_alive() for t in self._threads):
            raise RuntimeError("a load client did not finish")

    # ---- figures ----
    def snapshot(self):
        with self._lock:
            return list(self.outcomes)

    def successes_after(self, moment, op=None):
        return sum(1 for o in self.snapshot() if o.ok and o.start >= moment and (op is None or o.op == op))

    def failures(self):
        return [o for o in self.snapshot() if not o.ok]
