"""What a hostile client can make the gate hold: connections it has finished with, memory of
long heads after the request is over."""
import os
import socket
import threading
import time
import unittest

from hostile import HostileTest
from harness import FixedAnswerTarget
from rawhttp import Reader, connect, get

CLOSE_WAIT = 8  # state number in /proc/net/tcp


def local_states(port):
    """TCP states of the sockets whose local port is `port`, from /proc/net/tcp and tcp6."""
    states = []
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(name) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if int(fields[1].rsplit(":", 1)[1], 16) == port:
                    states.append(int(fields[3], 16))
    return states


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def padding(size):
    """About `size` bytes of header fields, each short enough for the recording upstream (which
    refuses lines over 64 KiB)."""
    pad = 60000
    return b"".join(b"X-Pad-%d: %s\r\n" % (i, b"a" * pad) for i in range(size // (pad + 12)))


class HalfClosedClients(HostileTest):
    def test_body_cut_short_by_shutdown_is_closed(self):
        # The request is forwarded, its body ends early; the gate must close rather than wait
        # for an end of stream it has already seen.
        request = b"POST /x HTTP/1.1\r\nHost: gate.test\r\nContent-Length: 10\r\n\r\nabc"
        clients = []
        for _ in range(50):
            s = connect(self.g.port)
            s.sendall(request)
            s.shutdown(socket.SHUT_WR)
            clients.append(s)
        for s in clients:
            self.assertIsNotNone(Reader(s).response())
        deadline = time.time() + 5
        while CLOSE_WAIT in local_states(self.g.port) and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(local_states(self.g.port).count(CLOSE_WAIT), 0)
        for s in clients:
            s.close()
        self.assert_alive()


class QuietConnections(HostileTest):
    def test_quiet_connections_are_served_again_and_closed_when_their_client_closes(self):
        # Quiet for a moment, a connection waits with its socket alone: pipelined
        # requests after that, a body that follows its head late, and clients that close
        # meanwhile must all be handled as before.
        again = [connect(self.g.port) for _ in range(20)]
        for s in again:
            s.sendall(get("/before"))
            self.assertEqual(Reader(s).response().status, 200)
        closing = [connect(self.g.port) for _ in range(20)]
        late_body = connect(self.g.port)
        late_body.sendall(b"POST /late HTTP/1.1\r\nHost: gate.test\r\nContent-Length: 4\r\n\r\n")
        time.sleep(0.5)
        for s in closing:
            s.close()
        late_body.sendall(b"body")
        self.assertEqual(Reader(late_body).response().status, 200)
        self.assertEqual(self.upstream.last["body"], b"body")
        for s in again:
            s.sendall(get("/after") * 2)
            reader = Reader(s)
            self.assertEqual([reader.response().status for _ in range(2)], [200, 200])
        deadline = time.time() + 5
        while CLOSE_WAIT in local_states(self.g.port) and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(local_states(self.g.port).count(CLOSE_WAIT), 0)
        for s in again + [late_body]:
            s.close()


class LongHeads(HostileTest):
    # Without a quarantine, memory the gate frees is reused as it would be in a release build.
    def setUp(self):
        os.environ["ASAN_OPTIONS"] = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
        self.addCleanup(os.environ.pop, "ASAN_OPTIONS")
        super().setUp()

    CONNECTIONS = 100
    HEAD = 1_000_000

    def open_idle(self, gate, head, clients):
        """Ten clients at a time send `head` and stay idle once answered: the gate forwards ten
        at once, so its upstream pool holds connections that carried long heads too."""
        failures = []

        def client():
            s = connect(gate.port, timeout=60)
            clients.append(s)
            s.sendall(head)
            r = Reader(s).response()
            if r is None or r.status != 200:
                failures.append(r)

        for _ in range(self.CONNECTIONS // 10):
            batch = [threading.Thread(target=client) for _ in range(10)]
            for t in batch:
                t.start()
            for t in batch:
                t.join()
        self.assertEqual(failures, [])

    def assert_idle_after_long_heads_hold_little(self, gate, head):
        # The first hundred grow the allocator's free lists to what ten heads at once need;
        # the second hundred must find their memory there, as the first gave theirs back.
        clients = []
        self.addCleanup(lambda: [s.close() for s in clients])
        self.open_idle(gate, head, clients)
        time.sleep(0.2)
        before = rss_kib(gate.proc.pid)
        self.open_idle(gate, head, clients)
        time.sleep(0.2)
        grown = rss_kib(gate.proc.pid) - before
        # Held whole, the heads would add 100 MB; a quarter of a head per idle connection is
        # far past what the connection needs.
        self.assertLess(grown, self.CONNECTIONS * self.HEAD // 4 // 1024,
                        f"{grown} KiB more resident after {self.CONNECTIONS} more long heads")
        # The connections are still usable.
        for s in clients[:3]:
            s.sendall(get("/again"))
            self.assertEqual(Reader(s).response().status, 200)

    def test_long_request_heads(self):
        self.assert_idle_after_long_heads_hold_little(self.g, get("/long", extra=padding(self.HEAD)))
        self.assertEqual(len(self.upstream.requests), 2 * self.CONNECTIONS + 3)

    def test_long_answer_heads(self):
        # Every answer of a keep-alive target with a head of about HEAD bytes.
        target = FixedAnswerTarget(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" +
                                   padding(self.HEAD) + b"\r\nok\n")
        self.addCleanup(target.close)
        gate = self.gate(target=f"http://127.0.0.1:{target.port}")
        self.assert_idle_after_long_heads_hold_little(gate, get("/long-answer"))


if __name__ == "__main__":
    unittest.main()
