"""Streamed answers through the gate: each piece reaches the client before the target sends the
next, and broken framing from the target is answered, logged and counted."""
import socket
import threading
import unittest

from harness import FixedAnswerTarget, GateTest, RawTarget, metric_value, request_heads

PIECES = [b"data: piece-%d\n\n" % i for i in range(3)]


def chunk(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


class LockstepTarget(RawTarget):
    """A raw target that sends one answer piece by piece, each only once the client confirmed
    the one before: a gate that holds pieces back makes it wait, and the test fails at its
    time limit instead of depending on timing."""

    def __init__(self, head, frame, end=b""):
        self.head, self.frame, self.end = head, frame, end
        self.received = [threading.Event() for _ in PIECES]
        super().__init__()

    def serve(self, conn, number):
        if next(request_heads(conn), None) is None:
            return
        conn.sendall(self.head)
        for i, piece in enumerate(PIECES):
            conn.sendall(self.frame(piece))
            if not self.received[i].wait(5):
                return  # the gate held the piece back
        conn.sendall(self.end)


def ask_for_events(test, target):
    """A client that asked a gate in front of `target` for /events, and the gate."""
    test.addCleanup(target.close)
    g = test.gate(target=f"http://127.0.0.1:{target.port}")
    client = socket.create_connection(("127.0.0.1", g.port), timeout=10)
    test.addCleanup(client.close)
    client.sendall(b"GET /events HTTP/1.1\r\nHost: example.org\r\nUser-Agent: curl/8.5.0\r\n\r\n")
    return client, g


class Streaming(GateTest):
    def through(self, head, frame, end=b""):
        target = LockstepTarget(head, frame, end)
        client, _ = ask_for_events(self, target)
        data, arrived = b"", 0
        while arrived < len(PIECES):
            got = client.recv(65536)
            self.assertTrue(got, f"closed after {arrived} pieces: {data!r}")
            data += got
            while arrived < len(PIECES) and PIECES[arrived] in data:
                target.received[arrived].set()
                arrived += 1
        return data

    def test_each_piece_arrives_before_the_next_is_sent(self):
        cases = {
            "event stream, chunked": (b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                      b"Transfer-Encoding: chunked\r\n\r\n", chunk, b"0\r\n\r\n"),
            "chunked": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk,
                        b"0\r\n\r\n"),
            "until close": (b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", lambda p: p, b""),
            "with a length": (b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n"
                              % sum(map(len, PIECES)), lambda p: p, b""),
        }
        for name, (head, frame, end) in cases.items():
            with self.subTest(name):
                data = self.through(head, frame, end)
                self.assertTrue(data.startswith(b"HTTP/1.1 200 OK\r\n"), data)


def read_answers(client, count):
    """The raw bytes of the answers on `client` until `count` heads came or it closed."""
    data = b""
    while data.count(b"HTTP/1.1 ") < count or not data.endswith((b"\r\n\r\n", b"\n")):
        got = client.recv(65536)
        if not got:
            break
        data += got
    return data


class Framing(GateTest):
    def ask(self, answer, requests=1):
        target = FixedAnswerTarget(answer)
        self.addCleanup(target.close)
        g = self.gate(target=f"http://127.0.0.1:{target.port}")
        client = socket.create_connection(("127.0.0.1", g.port), timeout=10)
        self.addCleanup(client.close)
        request = b"GET /feed?x=1 HTTP/1.1\r\nHost: example.org\r\nUser-Agent: curl/8.5.0\r\n\r\n"
        client.sendall(request * requests)
        return g, read_answers(client, requests)

    def proxy_errors(self, g):
        return [r for r in g.records() if r["msg"].startswith("http: proxy error: ")]

    def test_broken_chunk_size_before_any_body_is_answered_502_and_logged(self):
        g, data = self.ask(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n")
        self.assertTrue(data.startswith(b"HTTP/1.1 502 Bad Gateway\r\n"), data)
        [error] = self.proxy_errors(g)
        self.assertEqual((error["level"], error["cause"], error["answered"]), ("ERROR", "framing", True))
        self.assertEqual(error["request"], {"method": "GET", "host": "example.org", "path": "/feed"})
        self.assertEqual(metric_value(g.metrics(), "quorvin_proxy_errors_total", {"cause": "framing"}), 1)

    def test_broken_chunk_after_the_head_is_out_cuts_the_connection(self):
        target = LockstepTarget(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                lambda p: chunk(p) if p == PIECES[0] else b"zz\r\n")
        client, g = ask_for_events(self, target)
        data = b""
        while PIECES[0] not in data:
            data += client.recv(65536)
        target.received[0].set()
        while got := client.recv(65536):  # then the gate closes, without the last chunk
            data += got
        self.assertTrue(data.startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertFalse(data.endswith(b"0\r\n\r\n"), data)
        [error] = self.proxy_errors(g)
        self.assertEqual((error["level"], error["cause"], error["answered"]), ("ERROR", "framing", False))
        self.assertEqual(error["request"]["path"], "/events")

    def test_target_down_is_counted_by_cause(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]  # nothing listens once closed
        g = self.gate(target=f"http://127.0.0.1:{port}")
        self.assertEqual(g.request("/page", headers={"User-Agent": "curl/8.5.0"})[0], 502)
        [error] = self.proxy_errors(g)
        self.assertEqual((error["level"], error["cause"]), ("ERROR", "connect"))
        self.assertEqual(metric_value(g.metrics(), "quorvin_proxy_errors_total", {"cause": "connect"}), 1)

    def test_304_with_a_length_keeps_the_connection(self):
        _, data = self.ask(b"HTTP/1.1 304 Not Modified\r\nContent-Length: 120\r\nETag: \"x\"\r\n\r\n",
                           requests=2)
        self.assertEqual(data.count(b"HTTP/1.1 304 Not Modified\r\n"), 2, data)
        self.assertNotIn(b"Connection: close", data)


    def test_early_hints_are_not_passed_on_and_the_final_answer_is(self):
        # One head goes out per request: an informational answer before it is read past.
        _, data = self.ask(b"HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n"
                           b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n", requests=2)
        self.assertEqual(data.count(b"HTTP/1.1 200 OK\r\n"), 2, data)
        self.assertEqual(data.count(b"ok\n"), 2, data)
        self.assertNotIn(b"103", data)

if __name__ == "__main__":
    unittest.main()
