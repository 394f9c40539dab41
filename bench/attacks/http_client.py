"""One HTTP/1.1 exchange over a fresh loopback connection, bounded by a deadline.

The attacks need what a library client hides: raw heads (odd framing headers, huge Range
values), whether the server closed the connection after its answer, and a hard stop when the
attack's time is up. Answers are counted, not kept: only their first and last bytes are stored.
"""

import dataclasses
import socket
import time

SNIPPET_BYTES = 160
# After a complete answer, how long to watch for the server closing the connection.
CLOSE_WATCH_SECONDS = 0.2


@dataclasses.dataclass
class Result:
    status: int | None = None  # None: no status line arrived
    answer_bytes: int = 0  # head and body as received
    seconds: float = 0.0  # from connect to the end of the answer (or the failure)
    closed: bool = False  # the server closed the connection (after or instead of answering)
    failure: str = ""  # "deadline", "timeout", "reset", "refused", ... ; "" when answered
    snippet: bytes = b""  # the body's first bytes
    tail: bytes = b""  # the body's last bytes


class _Cut(Exception):
    """The deadline passed while waiting on the socket."""


class _Reader:
    def __init__(self, sock, deadline):
        self.sock = sock
        self.deadline = deadline
        self.buffer = bytearray()
        self.total = 0
        self.eof = False
        self.tail = bytearray()  # the last body bytes consumed

    def _keep_tail(self, data):
        self.tail += data
        if len(self.tail) > SNIPPET_BYTES:
            del self.tail[: len(self.tail) - SNIPPET_BYTES]

    def _fill(self):
        remaining = self.deadline - time.monotonic()
        if remaining <= 0:
            raise _Cut()
        self.sock.settimeout(remaining)
        try:
            data = self.sock.recv(1 << 20)
        except socket.timeout:
            raise _Cut() from None
        if not data:
            self.eof = True
            return False
        self.total += len(data)
        self.buffer += data
        return True

    def line(self):
        while True:
            end = self.buffer.find(b"\r\n")
            if end >= 0:
                out = bytes(self.buffer[:end])
                del self.buffer[: end + 2]
                return out
            if not self._fill():
                raise ConnectionResetError("closed inside a head")

    def take(self, count, keep):
        """Consumes `count` body bytes, appending at most `keep` of them to the snippet."""
        kept = bytearray()
        while count > 0:
            if not self.buffer and not self._fill():
                raise ConnectionResetError("closed inside a body")
            n = min(count, len(self.buffer))
            if len(kept) < keep:
                kept += self.buffer[: min(n, keep - len(kept))]
            self._keep_tail(self.buffer[max(0, n - SNIPPET_BYTES):n])
            del self.buffer[:n]
            count -= n
        return bytes(kept)

    def rest(self, keep):
        kept = bytearray()
        while True:
            if len(kept) < keep:
                kept += self.buffer[: keep - len(kept)]
            self._keep_tail(self.buffer[-SNIPPET_BYTES:])
            self.buffer.clear()
            if not self._fill():
                return bytes(kept)


def _read_answer(reader, result):
    status_line = reader.line()
    parts = status_line.split(b" ", 2)
    result.status = int(parts[1])
    headers = {}
    while True:
        line = reader.line()
        if not line:
            break
        name, _, value = line.partition(b":")
        headers[name.strip().lower()] = value.strip().lower()
    if b"content-length" in headers:
        result.snippet = reader.take(int(headers[b"content-length"]), SNIPPET_BYTES)
    elif b"chunked" in headers.get(b"transfer-encoding", b""):
        snippet = bytearray()
        while True:
            size = int(reader.line().split(b";")[0], 16)
            snippet += reader.take(size, max(0, SNIPPET_BYTES - len(snippet)))
            reader.line()
            if size == 0:
                break
        result.snippet = bytes(snippet)
    else:
        result.snippet = reader.rest(SNIPPET_BYTES)
        result.closed = True
    return headers.get(b"connection") == b"close"


def _server_closes(reader, limit):
    """Whether the server closes the connection within `limit` seconds of its answer."""
    if reader.eof:
        return True
    reader.deadline = min(reader.deadline, time.monotonic() + limit)
    try:
        while reader._fill():
            pass
        return True
    except (_Cut, OSError):
        return False


def _send(sock, pieces, deadline):
    """Sends the pieces; False when the server stopped taking them (it may have answered)."""
    for piece in pieces:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise _Cut()
        sock.settimeout(remaining)
        try:
            sock.sendall(piece)
        except (ConnectionResetError, BrokenPipeError):
            return False
    return True


def exchange(port, request, deadline, host="127.0.0.1", watch_close=True):
    """Sends `request` (bytes, or a list of byte pieces) and reads one answer.

    A server that answers before the request is complete (a refusal of a body, say) and
    closes is recorded with its answer, as long as the answer reached the socket."""
    result = Result()
    start = time.monotonic()
    sock = None
    reader = None
    try:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(max(0.001, deadline - start))
        sock.connect((host, port))
        sent = _send(sock, request if isinstance(request, list) else [request], deadline)
        reader = _Reader(sock, deadline)
        announced_close = _read_answer(reader, result)
        result.tail = bytes(reader.tail)
        result.seconds = time.monotonic() - start
        if not sent:
            result.closed = True
        elif not result.closed and watch_close:
            result.closed = _server_closes(reader, CLOSE_WATCH_SECONDS) or announced_close
    except (_Cut, socket.timeout):
        result.failure = "deadline"
    except ConnectionRefusedError:
        result.failure = "refused"
    except (ConnectionResetError, BrokenPipeError):
        result.failure = "reset"
        result.closed = True
    except OSError as e:
        result.failure = e.strerror or type(e).__name__
    except (ValueError, IndexError):
        result.failure = "malformed answer"
    finally:
        if sock is not None:
            sock.close()
    if result.failure:
        result.seconds = time.monotonic() - start
    if reader is not None:
        result.answer_bytes = reader.total
    return result
