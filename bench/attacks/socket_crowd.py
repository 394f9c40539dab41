"""Many connections held open at once, each fed a few bytes now and then, watched for the
server closing them or answering. One thread and one epoll set for all of them.
"""

import errno
import resource
import selectors
import socket
import statistics
import time


def raise_descriptor_limit(wanted):
    """Raises this process's open-file limit to `wanted` (the hard limit too, as root);
    returns the soft limit in force afterwards."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if wanted > hard:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, wanted))
            return wanted
        except (ValueError, OSError):
            wanted = hard
    if wanted > soft:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class Member:
    __slots__ = ("sock", "opened_at", "established", "ended_at", "how", "sent", "answer")

    def __init__(self, sock, now):
        self.sock = sock
        self.opened_at = now
        self.established = False
        self.ended_at = None  # when the server closed it or answered
        self.how = ""  # "closed", "reset", or the first line of an answer
        self.sent = 0
        self.answer = b""


class Crowd:
    def __init__(self, port, host="127.0.0.1"):
        self.address = (host, port)
        self.selector = selectors.DefaultSelector()
        self.members = []
        self.open_failures = {}

    def open(self, count, setup_seconds, batch=500):
        """Starts `count` connections in batches, waiting for each batch's handshakes a
        little (a full accept queue drops SYNs, which the kernel then retries). Returns once
        all have been started and have settled, or after `setup_seconds`."""
        end = time.monotonic() + setup_seconds
        started = 0
        while started < count and time.monotonic() < end:
            for _ in range(min(batch, count - started)):
                try:
                    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                except OSError as e:
                    self.open_failures[e.strerror] = self.open_failures.get(e.strerror, 0) + 1
                    started = count
                    break
                sock.setblocking(False)
                code = sock.connect_ex(self.address)
                if code not in (0, errno.EINPROGRESS):
                    name = errno.errorcode.get(code, str(code))
                    self.open_failures[name] = self.open_failures.get(name, 0) + 1
                    sock.close()
                    continue
                member = Member(sock, time.monotonic())
                self.members.append(member)
                self.selector.register(sock, selectors.EVENT_WRITE, member)
                started += 1
            self.poll(min(end, time.monotonic() + 0.2), on_established=None)
        # Let the last handshakes finish.
        self.poll(min(end, time.monotonic() + 1.0), on_established=None)

    def _settle(self, member, now, on_established):
        code = member.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
        if code:
            member.how = errno.errorcode.get(code, str(code))
            member.ended_at = now
            self.selector.unregister(member.sock)
            return
        member.established = True
        self.selector.modify(member.sock, selectors.EVENT_READ, member)
        if on_established:
            on_established(member)

    def _read(self, member, now):
        try:
            data = member.sock.recv(65536)
        except BlockingIOError:
            return
        except ConnectionResetError:
            data, member.how = b"", "reset"
        if data and not member.answer:
            member.answer = data[:1000]
            member.how = data.split(b"\r\n", 1)[0].decode("latin-1")[:40]
        if not data:
            member.how = member.how or "closed"
            member.ended_at = member.ended_at or now
            self.selector.unregister(member.sock)
            member.sock.close()
        elif member.ended_at is None:
            member.ended_at = now

    def poll(self, until, on_established, timeout=0.05):
        """Handles handshakes, answers and closes until `until`."""
        while True:
            now = time.monotonic()
            if now >= until:
                return
            for key, mask in self.selector.select(min(timeout, until - now)):
                member = key.data
                now = time.monotonic()
                if not member.established and mask & selectors.EVENT_WRITE:
                    self._settle(member, now, on_established)
                elif mask & selectors.EVENT_READ:
                    self._read(member, now)

    def open_members(self):
        return [m for m in self.members if m.established and m.ended_at is None]

    def send(self, member, data):
        """Sends what the socket takes now; False when the server has gone."""
        try:
            sent = member.sock.send(data)
        except BlockingIOError:
            return True
        except OSError:
            member.how = member.how or "reset"
            member.ended_at = member.ended_at or time.monotonic()
            return False
        member.sent += sent
        return True

    def close_all(self):
        for m in self.members:
            try:
                m.sock.close()
            except OSError:
                pass
        self.selector.close()

    def summary(self):
        """The crowd's fate as numbers, mergeable with other crowds' (see describe)."""
        ended = [m for m in self.members if m.established and m.ended_at is not None]
        kinds, samples = {}, {}
        for m in ended:
            kinds[m.how] = kinds.get(m.how, 0) + 1
            if m.answer and m.how not in samples:
                body = m.answer.partition(b"\r\n\r\n")[2]
                samples[m.how] = body[:80].decode("utf-8", "replace")
        return {
            "opened": len(self.members),
            "established": sum(1 for m in self.members if m.established),
            "open_failures": dict(self.open_failures),
            "pending": sum(1 for m in self.members if not m.established and m.ended_at is None),
            "ended_after": [m.ended_at - m.opened_at for m in ended],
            "ended_as": kinds,
            "samples": samples,
            "still_open": len(self.open_members()),
        }


def _merge_counts(dicts):
    total = {}
    for d in dicts:
        for key, n in d.items():
            total[key] = total.get(key, 0) + n
    return total


def describe(summaries):
    """One line about the crowds' fates; each end is timed from its connection's opening."""
    opened = sum(s["opened"] for s in summaries)
    established = sum(s["established"] for s in summaries)
    failures = _merge_counts(s["open_failures"] for s in summaries)
    pending = sum(s["pending"] for s in summaries)
    times = [t for s in summaries for t in s["ended_after"]]
    kinds = _merge_counts(s["ended_as"] for s in summaries)
    parts = [f"opened {opened}", f"established {established}"]
    if failures:
        parts.append("could not open " + ", ".join(f"{k} x{n}" for k, n in failures.items()))
    if pending:
        parts.append(f"handshake pending {pending}")
    parts.append(f"ended by server {len(times)}")
    if times:
        parts.append(f"after {min(times):.1f}-{max(times):.1f} s (median {statistics.median(times):.1f})")
        parts.append("as " + ", ".join(f"'{k}' x{n}" for k, n in sorted(kinds.items())))
        samples = {}
        for s in summaries:
            samples.update(s["samples"])
        for kind, body in sorted(samples.items()):
            if body:
                parts.append(f"'{kind}' body '{body}'")
    parts.append(f"still open at the end {sum(s['still_open'] for s in summaries)}")
    return "; ".join(parts)
