"""A target that sends more than it declared must not hand its extra bytes to the next client:
an upstream connection is reused only when its answer ended where its framing said."""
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


if __name__ == "__main__":
    unittest.main()
