"""What an attacker got, in one line: statuses, failures, closes, times and sizes."""

import collections
import statistics


def human_bytes(count):
    for unit, size in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if count >= size:
            return f"{count / size:.1f} {unit}"
    return f"{count} B"


def seconds_range(values):
    if not values:
        return "-"
    low, high = min(values), max(values)
    if high - low < 0.005:
        return f"{low:.2f} s"
    return f"{low:.2f}-{high:.2f} s (median {statistics.median(values):.2f})"


def tally(results):
    """Counts of each outcome: a status ("200"), a failure ("deadline": cut off at the end of
    the window, "reset"), or both ("206+deadline": the answer began but was cut off)."""
    counts = collections.Counter()
    for r in results:
        if r.status is None:
            counts[r.failure or "none"] += 1
        else:
            counts[f"{r.status}+{r.failure}" if r.failure else str(r.status)] += 1
    return counts


def describe(results, sent_bytes=None):
    """One line about a list of http_client.Result."""
    if not results:
        return "no request completed or started"
    counts = tally(results)
    shown = ", ".join(f"{key} x{n}" for key, n in sorted(counts.items()))
    closed = sum(1 for r in results if r.closed)
    complete = [r for r in results if r.status is not None and not r.failure]
    parts = [f"{len(results)} requests: {shown}", f"closed by server {closed}"]
    parts.append("time " + seconds_range([r.seconds for r in complete] or [r.seconds for r in results]))
    if complete:
        parts.append("answer " + human_bytes(int(statistics.median(r.answer_bytes for r in complete))))
    else:
        parts.append("received " + human_bytes(max(r.answer_bytes for r in results)))
    if sent_bytes:
        parts.append("request " + human_bytes(sent_bytes))
    answered = [r for r in results if r.status is not None]
    sample = next((r.snippet for r in answered if r.status != 200 or b'"errors"' in r.snippet), None)
    if sample is None and answered:
        sample = answered[0].snippet
    if sample:
        text = sample[:100].decode("utf-8", "replace").replace("\n", " ").replace("\r", "")
        parts.append(f"body '{text}'")
    return "; ".join(parts)
