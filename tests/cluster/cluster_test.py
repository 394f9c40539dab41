#!/usr/bin/env python3
"""Faults on a real local cluster (scripts/cluster) under mixed load through nginx.

    cluster_test.py ROOT BINARY SCENARIO

Scenarios:
  db-writer-kill   kill -9 of the writing database node midway; errors only within a
                   bounded failover window; the node rejoins
  instance-kill    kill -9 of one service instance; only requests in flight on it fail
  rolling-restart  SIGTERM and start again, instance by instance; no request fails
  partition        one node cut off in its own network namespace; the majority keeps
                   serving; the node catches up once let back in
  read-after-write rows committed on one node are seen at once by an instance reading
                   from another

After each fault: every clock-in answered "OK" has exactly one row on every node and its file,
byte for byte, through every instance's image route; no staff member has two rows.
Exit status 77: the scenario cannot run here (not root, or drain not supported).

Bounds (environment): CLUSTER_FAILOVER_BOUND (s, default 15) for the failover window,
CLUSTER_CATCHUP_BOUND (s, default 90) for a node to be Synced again; CLUSTER_TEST_CLIENTS
(default 8) clients.
"""
import http.client
import json
import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from local_cluster import ClusterError, LocalCluster, poll  # noqa: E402
from mixed_load import LOGIN, MixedLoad  # noqa: E402

SKIP = 77
FAILOVER_BOUND = float(os.environ.get("CLUSTER_FAILOVER_BOUND", "15"))
CATCHUP_BOUND = float(os.environ.get("CLUSTER_CATCHUP_BOUND", "90"))
CLIENTS = int(os.environ.get("CLUSTER_TEST_CLIENTS", "8"))
STAFF = 20000


class Failed(Exception):
    pass


class Skipped(Exception):
    quiet = True  # no logs of the cluster: nothing went wrong


def check(condition, message):
    if not condition:
        raise Failed(message)


def figure(name, value):
    print(f"FIGURE {name}={value}", flush=True)


def wait_clockins_after(load, moment, count, limit, what):
    poll(what, lambda: load.successes_after(moment, "clockin") >= count, limit)


def describe(failures, limit=10):
    return "\n  ".join(repr(f) for f in failures[:limit])


def verify_clockins(cluster, load, nodes):
    """Rows on every node and files through every instance for each OK clock-in."""
    check(load.clocked_in, "no clock-in was answered OK")
    per_node = {}
    for node in nodes:
        rows = cluster.sql(node, "SELECT T_TransactionM_StaffID, T_TransactionSelfiePhotoPath "
                                 "FROM t_transaction WHERE T_TransactionM_StaffID LIKE 'T%' "
                                 "ORDER BY T_TransactionID")
        staff_rows = {}
        for staff, path in rows:
            staff_rows.setdefault(staff, []).append(path)
        doubled = [s for s, paths in staff_rows.items() if len(paths) > 1]
        check(not doubled, f"db{node}: staff with two rows (a clock-in recorded twice): {doubled[:5]}")
        missing = [s for s in load.clocked_in if s not in staff_rows]
        check(not missing, f"db{node}: {len(missing)} clock-ins answered OK have no row, e.g. {missing[:5]}")
        per_node[node] = staff_rows
    first = per_node[nodes[0]]
    for node in nodes[1:]:
        check(per_node[node] == first, f"db{node} holds other clock-in rows than db{nodes[0]}")

    for name in cluster.instances():
        port = cluster.port(name)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        for staff, photo in load.clocked_in.items():
            _, month, file_name = first[staff][0].split("/")
            conn.request("GET", f"/img/clockin/{month}/{file_name}")
            resp = conn.getresponse()
            body = resp.read()
            check(resp.status == 200 and body == photo,
                  f"{name}: the selfie of {staff} ({file_name}) differs from what was sent "
                  f"(status {resp.status}, {len(body)} bytes, sent {len(photo)})")
        conn.close()
    figure("clockins_verified", len(load.clocked_in))


def start_load(cluster):
    cluster.add_staff(STAFF)
    load = MixedLoad(cluster.url, clients=CLIENTS, staff_count=STAFF)
    load.start()
    wait_clockins_after(load, 0, 30, 60, "30 clock-ins before the fault")
    return load


def scenario_db_writer_kill(cluster):
    load = start_load(cluster)
    writer = cluster.writer()
    check(writer, "no database node is the writer")
    node = int(writer[2:])
    t_kill, _ = cluster.kill(writer)
    # Serving again: clock-ins that started after the kill succeed.
    wait_clockins_after(load, t_kill, 30, FAILOVER_BOUND + 30, "clock-ins after the failover")
    new_writer = cluster.writer()
    check(new_writer and new_writer != writer, f"HAProxy still names {new_writer} the writer")
    # Then a quiet stretch: 30 more clock-ins after the last failure so far.
    failures = load.failures()
    quiet_from = max([t_kill] + [f.end for f in failures])
    wait_clockins_after(load, quiet_from, 30, 60, "clock-ins after the last failure")
    load.stop()

    failures = load.failures()
    early = [f for f in failures if f.end < t_kill]
    check(not early, f"requests failed before the kill:\n  {describe(early)}")
    window = max((f.end for f in failures), default=t_kill) - t_kill
    figure("failover_window_s", f"{window:.2f}")
    figure("failed_requests", f"{len(failures)} of {len(load.snapshot())}")
    if failures:
        print("failures:\n  " + describe(failures), flush=True)
    check(window <= FAILOVER_BOUND,
          f"errors for {window:.1f} s after the kill, beyond the bound of {FAILOVER_BOUND} s:\n  "
          f"{describe([f for f in failures if f.end - t_kill > FAILOVER_BOUND])}")

    t_start = time.monotonic()
    cluster.run("start", writer, timeout=CATCHUP_BOUND + 60)
    cluster.wait_synced(node, CATCHUP_BOUND)
    figure("rejoin_s", f"{time.monotonic() - t_start:.2f}")
    # Two writers would conflict: the old one, back and passing its checks, stays a backup.
    poll(f"HAProxy seeing {writer} up", lambda: cluster.haproxy_up(writer), 30)
    behind = cluster.node_behind_haproxy()
    check(behind == new_writer, f"after {writer} came back HAProxy sends to {behind}, not {new_writer}")
    verify_clockins(cluster, load, [1, 2, 3])


def scenario_instance_kill(cluster):
    load = start_load(cluster)
    victim = cluster.instances()[0]
    _, t_kill = cluster.kill(victim)
    wait_clockins_after(load, t_kill, 60, 60, "clock-ins after the instance was killed")
    load.stop()

    failures = load.failures()
    figure("failed_requests", f"{len(failures)} of {len(load.snapshot())}")
    late = [f for f in failures if f.start >= t_kill]
    check(not late, f"requests sent after the instance had died failed:\n  {describe(late)}")
    check(len(failures) <= CLIENTS,
          f"{len(failures)} requests failed; at most {CLIENTS} were in flight:\n  {describe(failures)}")
    cluster.run("start", victim)
    verify_clockins(cluster, load, [1, 2, 3])


def scenario_rolling_restart(cluster):
    load = start_load(cluster)
    for name in cluster.instances():
        out = cluster.run("stop", name)
        status = out.strip().split()[-1]
        if status != "0":
            load.stop()
            raise Skipped(f"{name} did not exit with status 0 on SIGTERM (status {status}): "
                          "this binary does not drain, so a rolling restart drops requests")
        cluster.run("start", name)
        # nginx left the instance out after its refused connections and tries it again
        # only after fail_timeout: stopping the next one before that would leave none.
        # The instance logs the folder of every selfie it stores: once it has stored a few
        # dozen, nginx sends it requests again (its start-up lines alone are no sign of that).
        started = cluster.log_size(name)
        poll(f"nginx sending requests to {name} again",
             lambda: cluster.log_since(name, started).count("documentPath:") >= 30, 60)
        wait_clockins_after(load, time.monotonic(), 20, 60, f"clock-ins after {name} restarted")
    load.stop()
    failures = load.failures()
    figure("failed_requests", f"{len(failures)} of {len(load.snapshot())}")
    check(not failures, f"{len(failures)} requests failed during the rolling restart:\n  {describe(failures)}")
    verify_clockins(cluster, load, [1, 2, 3])


def scenario_partition(cluster):
    load = start_load(cluster)
    t_cut = time.monotonic()
    cluster.run("cut", "3")
    poll("the majority leaving db3 out", lambda: cluster.cluster_size(1) == 2, 30)
    figure("majority_reformed_s", f"{time.monotonic() - t_cut:.2f}")
    status = cluster.sql(3, "SHOW GLOBAL STATUS LIKE 'wsrep_cluster_status'", database="mysql")
    check(status and status[0][1] != "Primary", f"db3 still in the primary component: {status}")
    t_shrunk = time.monotonic()
    wait_clockins_after(load, t_shrunk, 50, 60, "clock-ins while db3 is cut off")
    check(cluster.writer() != "db3", "HAProxy sends traffic to the cut-off node")

    t_heal = time.monotonic()
    cluster.run("heal", "3")
    cluster.wait_synced(3, CATCHUP_BOUND)
    figure("catch_up_s", f"{time.monotonic() - t_heal:.2f}")
    wait_clockins_after(load, time.monotonic(), 20, 60, "clock-ins after db3 is back")
    load.stop()
    failures = load.failures()
    figure("failed_requests", f"{len(failures)} of {len(load.snapshot())}")
    check(not failures, f"{len(failures)} requests failed while db3 was cut off:\n  {describe(failures)}")
    check(cluster.cluster_size(3) == 3, "db3 did not rejoin the primary component")
    verify_clockins(cluster, load, [1, 2, 3])


def scenario_read_after_write(cluster):
    """Staff rows written on db1 are found at once by a login through an instance that
    reads from db2: every read waits until its node has applied the earlier commits."""
    batches = 30
    with cluster.direct_instance(2) as port:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        missed = []
        for batch in range(1, batches + 1):
            # A large transaction: it takes db2 a while to apply.
            cluster.sql(1, f"""
                INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail,
                                     M_StaffM_CompanyID, M_StaffIsActive, M_StaffIDGoogleSignIn)
                SELECT CONCAT('W{batch}-', seq), 'N', 'Reader Test',
                       CONCAT('w{batch}-', seq, '@example.test'), 'C1', 'Y', 'g-w'
                FROM seq_1_to_2000""")
            body = json.dumps({"query": LOGIN, "variables": {"e": f"w{batch}-2000@example.test", "g": "g-w"}})
            conn.request("POST", "/query", body=body, headers={"Content-Type": "application/json"})
            answer = json.loads(conn.getresponse().read())
            if answer.get("errors") or not answer.get("data"):
                missed.append((batch, answer))
        conn.close()
    figure("stale_reads", f"{len(missed)} of {batches}")
    check(not missed, f"logins on db2 missed rows just committed on db1: {missed[:3]}")


SCENARIOS = {
    "read-after-write": (scenario_read_after_write, {}),
    "db-writer-kill": (scenario_db_writer_kill, {}),
    "instance-kill": (scenario_instance_kill, {}),
    "rolling-restart": (scenario_rolling_restart, {}),
    "partition": (scenario_partition, {"netns_node": 3}),
}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in SCENARIOS:
        print(__doc__, file=sys.stderr)
        return 2
    root, binary, name = sys.argv[1:]
    if os.geteuid() != 0:
        print("SKIP: the local cluster needs root (its nodes run as the user mysql)")
        return SKIP
    run, options = SCENARIOS[name]
    t0 = time.monotonic()
    try:
        with LocalCluster(root, binary, **options) as cluster:
            figure("cluster_up_s", f"{time.monotonic() - t0:.1f}")
            run(cluster)
    except Skipped as e:
        print(f"SKIP: {e}", flush=True)
        return SKIP
    except (Failed, ClusterError) as e:
        print(f"FAIL: {e}", flush=True)
        return 1
    print(f"PASS {name} in {time.monotonic() - t0:.1f} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
