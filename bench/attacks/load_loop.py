"""Runs request makers in concurrent workers, again and again, until the attack's deadline."""

import threading
import time

import http_client


# A service that no longer listens is asked again at this pace, not in a tight loop.
REFUSED_PAUSE = 0.1


def repeat(port, make_request, workers, deadline, pause=0.0):
    """Each of `workers` threads sends make_request(worker, round) and waits for its answer,
    then the next round, until `deadline` (time.monotonic()). Requests still running at the
    deadline are cut off. Returns each worker's list of http_client.Result."""
    results = [[] for _ in range(workers)]

    def work(worker):
        round_number = 0
        while time.monotonic() < deadline:
            request = make_request(worker, round_number)
            results[worker].append(http_client.exchange(port, request, deadline))
            round_number += 1
            wait = REFUSED_PAUSE if results[worker][-1].failure == "refused" else pause
            if wait and time.monotonic() + wait < deadline:
                time.sleep(wait)

    threads = [threading.Thread(target=work, args=(w,), daemon=True) for w in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(0.0, deadline - time.monotonic()) + 5.0)
    return [list(r) for r in results]
