#!/usr/bin/env python3
"""Samples a process's resident memory until it ends or this watcher is told to stop.

    watch_rss.py PID CEILING_MIB OUT_FILE

Every 50 ms it reads VmRSS and VmHWM of PID. When the resident size passes CEILING_MIB the
process is killed (SIGKILL): an answer that grows without bound would otherwise take the
machine's memory from everything else on it, and the kernel would pick what to kill. On
SIGTERM, or once PID has gone, it writes "PEAK_KIB KILLED" to OUT_FILE (KILLED is 1 when the
ceiling was reached) and exits.
"""

import os
import signal
import sys
import time

INTERVAL = 0.05


def memory_kib(pid):
    """(VmRSS, VmHWM) in KiB, or None once the process has gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except (FileNotFoundError, ProcessLookupError):
        return None
    if "VmRSS" not in fields:  # a zombie keeps its status file but no memory
        return None
    return int(fields["VmRSS"].split()[0]), int(fields.get("VmHWM", "0 kB").split()[0])


def main():
    pid, ceiling_kib, out = int(sys.argv[1]), int(sys.argv[2]) * 1024, sys.argv[3]
    state = {"peak": 0, "killed": 0, "stop": False}

    def stop(signum, frame):
        state["stop"] = True

    signal.signal(signal.SIGTERM, stop)
    while not state["stop"]:
        sample = memory_kib(pid)
        if sample is None:
            break
        state["peak"] = max(state["peak"], *sample)
        if sample[0] > ceiling_kib and not state["killed"]:
            os.kill(pid, signal.SIGKILL)
            state["killed"] = 1
        time.sleep(INTERVAL)
    with open(out, "w") as f:
        f.write(f"{state['peak']} {state['killed']}\n")


if __name__ == "__main__":
    main()
