"""A target that sends more than it declared must not hand its extra bytes to the next client:
an upstream connection is reused only when its answer ended where its framing said."""
import os
import threading
import time
import unittest

from hostile import ProxiedTest
from rawhttp import Reader, connect, get
from strict_target import SloppyTarget, answer_body, response

PLANTED = response(200, b"PLANTED\n")
SWITCH = b"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: x\r\n\r\n"


def misbehave(method, path, head):
    if path == "/head-body":  # a body on the answer to HEAD
        return b"HTTP/1.1 200 X\r\nContent-Length: %d\r\n\r\n%s" % (len(PLANTED), PLANTED)
    if path == "/long-body":  # more body than its Content-Length
        return response(200, b"short\n", PLANTED)
    if path == "/late-body":  # the extra bytes come once the connection is idle
        return [(0, response(200, b"short\n")), (0.2, PLANTED)]
    if path == "/switch":  # a switch of protocols nobody asked for
        return SWITCH + PLANTED
    return response(200, answer_body(method, path))


class SloppyTargets(ProxiedTest):
    def make_target(self):
        return SloppyTarget(misbehave)

    def test_extra_bytes_reach_nobody(self):
        # name, request, the status the client gets; then, on the same connection and on
        # new ones, ordinary requests get their own answers and a challenged one stays here.
        body_as_request = get("/planted")
        cases = [
            ("body on a HEAD answer", b"HEAD /head-body HTTP/1.1\r\nHost: x\r\n\r\n", 200),
            ("body past Content-Length", get("/long-body"), 200),
            ("bytes after the answer", get("/late-body"), 200),
            ("101 without Upgrade", get("/switch"), 502),
            ("GET body answered as a request",
             b"GET /ignored HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s"
             % (len(body_as_request), body_as_request), 200),
        ]
        for name, attack, status in cases:
            with self.subTest(name), connect(self.g.port) as s:
                s.sendall(attack)
                reader = Reader(s, head_request=attack.startswith(b"HEAD"))
                self.assertEqual(reader.response().status, status)
                reader.head_request = False
                time.sleep(0.4)  # late bytes are in by now
                for path in ("/search", "/mine"):
                    s.sendall(get(path, extra=b"X-Real-Ip: 192.0.2.1\r\n"))
                    r = reader.response()
                    self.assertNotIn(b"PLANTED", r.body)
                    self.assertNotIn(b"answer to GET /planted", r.body)
                self.assertEqual(r.body, answer_body("GET", "/mine"))
                self.assert_answers_are_their_own(self.g.port, count=3)
        self.assertFalse([h for h in self.target.heads if h.startswith(b"GET /search")])


class ManyClientsOnOneLoop(ProxiedTest):
    """Clients at once through a gate with one I/O thread, enough of them that its sends go out
    gathered at the end of each turn of its loop: every answer still reaches its own client,
    whole, whether it went at once or had to wait for a slow reader's room."""
    CLIENTS, ROUNDS = 32, 8

    def gate(self, *args, **kwargs):
        cores = os.sched_getaffinity(0)
        os.sched_setaffinity(0, {min(cores)})  # the gate runs one loop per usable core
        try:
            return super().gate(*args, **kwargs)
        finally:
            os.sched_setaffinity(0, cores)

    def client(self, number, start, wrong):
        with connect(self.g.port, timeout=30) as s:
            reader = Reader(s)
            for i in range(self.ROUNDS):
                # Every fourth answer is a megabyte, read only after a pause, so that the
                # gate's send of it fills the socket and waits for room.
                path = f"/{'megabyte' if (number + i) % 4 == 0 else 'short'}/{number}/{i}"
                start.wait()  # the clients' requests of a round come at once
                s.sendall(get(path, extra=b"X-Real-Ip: 192.0.2.1\r\n"))
                if path.startswith("/megabyte"):
                    time.sleep(0.05)
                r = reader.response()
                if r is None or (r.status, r.body) != (200, answer_body("GET", path)):
                    wrong.append((path, r and r.status, r and r.body[:80]))

    def test_every_answer_reaches_its_own_client_whole(self):
        wrong = []
        start = threading.Barrier(self.CLIENTS, timeout=30)
        threads = [threading.Thread(target=self.client, args=(n, start, wrong))
                   for n in range(self.CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(wrong, [])
        self.assertEqual(len(self.target.requests), self.CLIENTS * self.ROUNDS)
        self.assertEqual(self.target.errors, [])


if __name__ == "__main__":
    unittest.main()
