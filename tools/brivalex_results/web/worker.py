"""gunicorn's threaded worker, made proof against slow clients.

A worker of gunicorn's sync class serves one request at a time, and reads it
with no time limit of its own: four clients that send an upload at one byte a
second hold four such workers until gunicorn kills them at its timeout (30 s),
and every other request waits.
This worker serves each request in one of its threads (gunicorn's gthread
class, with --threads), so that a slow client holds one thread, not the
worker; and it gives up reading a request that comes in too slowly: past a
grace of GRACE seconds, its head and body must have come at MIN_RATE bytes a
second on average. A request cut short so is answered as one that ended early
(its connection closes), and its thread is free again.

Run it as docs/archive.md says: gunicorn -k brivalex_results.web.worker.Worker --threads 32 ...
"""

import socket
import time

from gunicorn.workers.gthread import ThreadWorker

# The seconds a request may take before its rate counts, and the least rate after that (bytes a second):
# a head comes at once, and a 64 MiB upload may take more than an hour.
GRACE = 10.0
MIN_RATE = 16 << 10
# The longest one write of an answer may wait for a client that does not read it.
SEND_SECONDS = 30.0
# What the worker still reads of a request's body that its answer left unread, to keep the connection for
# the client's next request; with more left (an upload refused before it was read), the connection
# closes instead of reading the rest.
DRAIN_LIMIT = 64 << 10


class PacedSocket:
    """A client's socket whose reads end (as if the client had closed it) once the request it is reading
    has fallen below the least rate; everything else is the socket's own."""

    def __init__(self, sock):
        self._sock = sock
        self.restart()

    def restart(self):
        """A new request begins: its time and its bytes count from now."""
        self._start, self._got = time.monotonic(), 0

    def recv(self, size, *flags):
        left = self._start + GRACE + self._got / MIN_RATE - time.monotonic()
        if left <= 0:
            return b""
        self._sock.settimeout(left)
        try:
            data = self._sock.recv(size, *flags)
        except socket.timeout:
            return b""
        finally:
            self._sock.settimeout(SEND_SECONDS)
        self._got += len(data)
        return data

    def __getattr__(self, name):
        return getattr(self._sock, name)


class Worker(ThreadWorker):
    """gthread, with each client's reads paced (see PacedSocket)."""

    def enqueue_req(self, conn):
        # Before the connection makes its parser, which reads through the socket it is given.
        if not isinstance(conn.sock, PacedSocket):
            conn.sock = PacedSocket(conn.sock)
        super().enqueue_req(conn)

    def handle(self, conn):
        # In the thread that reads the request: the time waited for a free thread is not the client's.
        conn.sock.restart()
        return super().handle(conn)

    def handle_request(self, req, conn):
        return super().handle_request(req, conn) and _drained(req.body)


def _drained(body):
    """Whether a request's body ends within DRAIN_LIMIT bytes more (read, and so out of the next request's
    way)."""
    left = DRAIN_LIMIT
    while left >= 0:
        block = body.read(8192)
        if not block:
            return True
        left -= len(block)
    return False
