#!/usr/bin/env python3
"""One hostile client against the service on 127.0.0.1:PORT.

    run.py CASE --port PORT --seconds SECONDS --ready FILE [--image PATH]

Builds its requests, opens what it holds open, then writes FILE (the honest client starts
then) and attacks for SECONDS more. At the end it closes everything it opened and prints one
line: what the attack got (statuses, closes, times). It never runs past SECONDS plus its
set-up time and a few seconds of closing. Where a bounded service has a known answer for the
attacker (400 for bad framing, say), a second line says "EXPECT met|unmet WHAT".

Sizes can be changed through the environment: IDLE_CONNECTIONS (20000), SLOW_CLIENTS (1000),
SLOW_BYTE_SECONDS (1.0, the pause between two bytes of one trickling client).
"""

import argparse
import ctypes
import multiprocessing
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hostile_requests as hostile  # noqa: E402
import load_loop  # noqa: E402
import outcomes  # noqa: E402
import socket_crowd  # noqa: E402

MiB = 1 << 20
# Requests still running at the end of the window are cut this long after it.
TAIL_SECONDS = 0.5


class Expectation:
    """What the attacker should get from a service that bounds it, and whether it did."""

    def __init__(self, met, wanted):
        self.met = met
        self.wanted = wanted


class Attack:
    def __init__(self, port, seconds, ready_file, image):
        self.port = port
        self.seconds = seconds
        self.ready_file = ready_file
        self.image = image
        self.deadline = None

    def ready(self):
        """Set-up is done: from now on the attack runs for the window."""
        self.deadline = time.monotonic() + self.seconds + TAIL_SECONDS
        with open(self.ready_file, "w") as f:
            f.write("ready\n")

    def repeat(self, requests, pause=0.0):
        """One worker per request, each sending its request again and again until the end of
        the window; the results of each worker."""
        self.ready()
        return load_loop.repeat(self.port, lambda worker, round_number: requests[worker],
                                len(requests), self.deadline, pause)


def size_of(request):
    return sum(len(p) for p in request) if isinstance(request, list) else len(request)


def flat(per_worker):
    return [r for results in per_worker for r in results]


def repeat_one(attack, request, workers=1):
    results = flat(attack.repeat([request] * workers))
    return outcomes.describe(results, size_of(request))


def aliases(attack):
    return repeat_one(attack, hostile.post(hostile.graphql_body(hostile.aliases_document(10_000))), 12)


def repeated_name_fragments(attack):
    workers = 8

    def make(worker, round_number):
        variant = worker + workers * round_number
        return hostile.post(hostile.graphql_body(hostile.repeated_name_document(6_000, variant)))

    size = size_of(make(0, 0))
    attack.ready()
    results = flat(load_loop.repeat(attack.port, make, workers, attack.deadline))
    return f"{workers} workers, a new text each time; " + outcomes.describe(results, size)


def growing_json_bodies(attack):
    """One worker per size, each sending its size again and again."""
    sizes = [6 * MiB, 12 * MiB, 24 * MiB, 48 * MiB]
    per_size = attack.repeat([hostile.post(hostile.padded_json_body(s)) for s in sizes])
    return " | ".join(f"{size // MiB} MiB: " + outcomes.describe(results)
                      for size, results in zip(sizes, per_size))


def concurrent_large_bodies(attack):
    return repeat_one(attack, hostile.post(hostile.padded_json_body(40 * MiB)), 16)


def million_keys(attack):
    return repeat_one(attack, hostile.post(hostile.many_keys_body(1_000_000)))


def multipart_map(attack):
    body = hostile.multipart_map_body(4_000_000, 100_000)
    request = hostile.post(body, f"multipart/form-data; boundary={hostile.MULTIPART_BOUNDARY}")
    return repeat_one(attack, request)


def nested_introspection(attack):
    request = hostile.post(hostile.graphql_body(hostile.nested_introspection_document(70)))
    results = flat(attack.repeat([request]))
    # A request still running when the window closed proves nothing either way.
    complete = [r for r in results if r.status is not None and not r.failure]
    refused = [r for r in complete if b'"errors"' in r.snippet or b'"errors"' in r.tail]
    return outcomes.describe(results, size_of(request)), Expectation(
        bool(complete) and len(refused) == len(complete),
        "an error answer (the answer is too large) before the end of the window")


def many_ranges(attack):
    request = hostile.many_ranges_get(attack.image, 100_000)
    results = flat(attack.repeat([request]))
    partial = sum(1 for r in results if r.status == 206)
    return outcomes.describe(results, size_of(request)), Expectation(
        partial == 0 and any(r.status == 200 for r in results),
        "the whole file (200) in place of 100,000 parts")


def bad_framing(attack):
    """One worker per framing shape, a request every tenth of a second."""
    shapes = list(hostile.FRAMING_SHAPES)
    per_shape = attack.repeat([hostile.framing_request(s) for s in shapes], pause=0.1)
    line = " | ".join(f"{shape}: " + outcomes.describe(results)
                      for shape, results in zip(shapes, per_shape))
    def refused(results):
        answered = [r for r in results if r.status is not None and not r.failure]
        return bool(answered) and all(r.status == 400 and r.closed for r in answered)

    return line, Expectation(all(refused(results) for results in per_shape),
                             "400 and a close for every shape")


def _die_with_parent():
    """Asks the kernel to kill this process when its parent ends, however that ends."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def _hold_idle(port, count, setup_seconds, pipe):
    """One process's share of the idle crowd: opens it, reports, holds it until told."""
    _die_with_parent()
    socket_crowd.raise_descriptor_limit(count + 256)
    crowd = socket_crowd.Crowd(port)
    crowd.open(count, setup_seconds)
    pipe.send("ready")
    while not pipe.poll(0):
        crowd.poll(time.monotonic() + 0.1, on_established=None)
    pipe.send(crowd.summary())
    crowd.close_all()


def idle_connections(attack):
    """IDLE_CONNECTIONS sockets that connect and send nothing, spread over enough processes
    that no process meets its own descriptor limit."""
    count = int(os.environ.get("IDLE_CONNECTIONS", "20000"))
    per_process = max(1, socket_crowd.raise_descriptor_limit(count + 256) - 256)
    shares = [min(per_process, count - start) for start in range(0, count, per_process)]
    context = multiprocessing.get_context("fork")
    holders = []
    for share in shares:
        mine, theirs = context.Pipe()
        process = context.Process(target=_hold_idle, args=(attack.port, share, 30, theirs), daemon=True)
        process.start()
        holders.append((process, mine))
    for process, pipe in holders:
        if pipe.poll(45):
            pipe.recv()
    attack.ready()
    time.sleep(max(0.0, attack.deadline - time.monotonic()))
    summaries = []
    for process, pipe in holders:
        pipe.send("stop")
    for process, pipe in holders:
        if pipe.poll(10):
            summaries.append(pipe.recv())
        process.join(5)
        if process.is_alive():
            process.kill()
    return f"{len(shares)} processes; " + socket_crowd.describe(summaries)


def trickled_head():
    padding = "a" * 8192
    return (f"GET /query?query=%7B__typename%7D HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"X-Padding: {padding}\r\n\r\n").encode()


def slow_heads(attack):
    """Each client sends its head one byte at a time, SLOW_BYTE_SECONDS apart."""
    count = int(os.environ.get("SLOW_CLIENTS", "1000"))
    pause = float(os.environ.get("SLOW_BYTE_SECONDS", "1.0"))
    head = trickled_head()
    socket_crowd.raise_descriptor_limit(count + 1024)
    crowd = socket_crowd.Crowd(attack.port)
    crowd.open(count, setup_seconds=30)
    attack.ready()
    while time.monotonic() < attack.deadline:
        tick_end = min(attack.deadline, time.monotonic() + pause)
        for member in crowd.open_members():
            if member.sent < len(head):
                crowd.send(member, head[member.sent:member.sent + 1])
        crowd.poll(tick_end, on_established=None)
    line = f"one byte per {pause:g} s each; " + socket_crowd.describe([crowd.summary()])
    crowd.close_all()
    return line


def stalled_bodies(attack):
    """Each client sends its head and the first part of a declared body, then nothing."""
    count = int(os.environ.get("SLOW_CLIENTS", "1000"))
    start = b'{"query":"{ __typename }","variables":{"pad":"' + b"a" * 1000
    head = (b"POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: 100000\r\n\r\n")
    socket_crowd.raise_descriptor_limit(count + 1024)
    crowd = socket_crowd.Crowd(attack.port)
    crowd.open(count, setup_seconds=30)
    for member in crowd.open_members():
        crowd.send(member, head + start)
    attack.ready()
    crowd.poll(attack.deadline, on_established=None)
    line = f"{len(start)} of 100000 body bytes sent; " + socket_crowd.describe([crowd.summary()])
    crowd.close_all()
    return line


CASES = {
    "idle-connections": idle_connections,
    "aliases": aliases,
    "aliases-db-limit": aliases,  # the same clients; the driver lowers the database's limit
    "fragments": repeated_name_fragments,
    "json-bodies": growing_json_bodies,
    "json-bodies-16x40mib": concurrent_large_bodies,
    "million-keys": million_keys,
    "multipart-map": multipart_map,
    "deep-introspection": nested_introspection,
    "many-ranges": many_ranges,
    "bad-framing": bad_framing,
    "slow-head": slow_heads,
    "stalled-body": stalled_bodies,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--seconds", type=float, required=True)
    parser.add_argument("--ready", required=True, help="file written when the window starts")
    parser.add_argument("--image", default="/img/clockin/202401/large.jpg")
    args = parser.parse_args()
    attack = Attack(args.port, args.seconds, args.ready, args.image)
    outcome = CASES[args.case](attack)
    line, expectation = outcome if isinstance(outcome, tuple) else (outcome, None)
    print(line)
    if expectation is not None:
        print(f"EXPECT {'met' if expectation.met else 'unmet'} {expectation.wanted}")


if __name__ == "__main__":
    main()
