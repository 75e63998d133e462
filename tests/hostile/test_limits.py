"""Requests that cost the gate more than they should, or that nginx refuses and the target must not see."""
import os
import subprocess
import sys
import unittest

from hostile import BROWSER_UA, GateTest, HostileTest, metric_value
from rawhttp import Reader, connect, exchange, get

DNS_SERVER = os.path.join(os.path.dirname(__file__), "../dnsbl/dns_server.py")

STYLESHEET = "/.vantral/x/ornel/ornel.css"


class Ranges(HostileTest):
    def whole(self):
        responses, _ = exchange(self.g.port, get(STYLESHEET, extra=b"Connection: close\r\n"))
        return responses[0].body

    def ranged(self, ranges):
        return exchange(self.g.port, get(STYLESHEET, extra=b"Range: bytes=" + ranges + b"\r\n"),
                        timeout=30)[0][0]

    def test_range_sets_of_many_parts_or_heavy_overlap_get_the_file_once(self):
        body = self.whole()
        cases = [
            ("70,000 one-byte parts", b",".join(b"%d-%d" % (i, i) for i in range(70000))),
            ("seventeen parts", b",".join(b"%d-%d" % (i * 10, i * 10 + 4) for i in range(17))),
            ("three overlapping parts", b"0-99,50-149,100-199"),
            ("one part inside two", b"0-99,200-299,10-19,210-219"),
        ]
        for name, ranges in cases:
            with self.subTest(name):
                r = self.ranged(ranges)
                self.assertEqual((r.status, r.header("Content-Length")), (200, str(len(body))))
                self.assertEqual(r.body, body)
        self.assert_alive()

    def test_a_few_parts_are_still_served_as_parts(self):
        body = self.whole()
        r = self.ranged(b"0-9,100-109,50-59")  # out of order, one overlap at most: honoured
        self.assertEqual(r.status, 206)
        self.assertEqual(int(r.header("Content-Length")), len(r.body))
        boundary = r.header("Content-Type").split("boundary=")[1].encode()
        parts = r.body.split(b"--" + boundary)[1:-1]
        self.assertEqual([p.split(b"\r\n\r\n", 1)[1].rstrip(b"\r\n") for p in parts],
                         [body[0:10], body[100:110], body[50:60]])
        for part, span in zip(parts, ("0-9", "100-109", "50-59")):
            self.assertIn(f"Content-Range: bytes {span}/{len(body)}".encode(), part)


class OrdinaryHeads(HostileTest):
    # Their refused neighbours ("5, 5", Host with a space, HTTP/1.0 chunked) are in test_framing.
    def test_ordinary_hosts_and_lengths_still_pass(self):
        for host in ("gate.test", "gate.test:8080", "[::1]:8080", "127.0.0.1"):
            with self.subTest(host):
                responses, _ = exchange(self.g.port, get("/a", host=host))
                self.assertEqual([r.status for r in responses], [200])
        data = b"POST /b HTTP/1.0\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
        self.assertEqual([r.status for r in exchange(self.g.port, data)[0]], [200])
        self.assertEqual(self.upstream.last["body"], b"hello")


class ExpectContinue(HostileTest):
    def test_answer_without_reading_the_awaited_body_closes_the_connection(self):
        # The client waits for 100 Continue before it sends its 10 bytes; the gate answers at once
        # instead, so those bytes may or may not follow: the connection cannot carry another request.
        for name, ua in (("challenged", BROWSER_UA), ("denied", "HeadlessChrome/120.0")):
            with self.subTest(name), connect(self.g.port) as s:
                s.sendall(f"POST /form HTTP/1.1\r\nHost: x\r\nUser-Agent: {ua}\r\n"
                          "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n".encode())
                reader = Reader(s)
                r = reader.response()
                self.assertEqual(r.status, 200)
                self.assertEqual(r.header("Connection"), "close")
                s.sendall(get("/next"))  # would be swallowed as the body
                self.assertTrue(reader.at_end())
        self.assertEqual(self.forwarded_paths(0), [])

    def test_forwarded_request_still_gets_100_continue_and_keeps_the_connection(self):
        with connect(self.g.port) as s:
            s.sendall(b"POST /form HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n")
            reader = Reader(s)
            self.assertEqual(reader.response().status, 100)
            s.sendall(b"hello" + get("/next"))
            self.assertEqual([reader.response().status, reader.response().status], [200, 200])
        self.assertEqual(self.forwarded_paths(0), ["/form", "/next"])


class JunkAddresses(GateTest):
    def test_distinct_megabyte_values_are_neither_looked_up_remembered_nor_logged_whole(self):
        dns = subprocess.Popen([sys.executable, DNS_SERVER], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
        self.addCleanup(dns.wait)
        self.addCleanup(dns.stdin.close)
        self.addCleanup(dns.stdout.close)
        g = self.gate(env={"QUORVIN_DNS_SERVERS": f"127.0.0.1:{int(dns.stdout.readline())}"})
        for i in range(20):
            junk = b"%d-" % i + b"x" * 1_000_000
            data = (b"GET /page HTTP/1.1\r\nHost: x\r\nUser-Agent: " + BROWSER_UA.encode() +
                    b"\r\nX-Real-Ip: " + junk + b"\r\nConnection: close\r\n\r\n")
            responses, _ = exchange(g.port, data, timeout=30)
            self.assertEqual([r.status for r in responses], [200])  # the challenge, as for anyone
            self.assertFalse(b"DroneBL" in responses[0].body, "refused as a listed address")
        dns.stdin.write("count\n")
        dns.stdin.flush()
        self.assertEqual(int(dns.stdout.readline()), 0)
        self.assertEqual(metric_value(g.metrics(), "quorvin_dronebl_failures", {"cause": "not_an_address"}), 20)
        self.assertLess(len(g.stderr()), 10_000)


if __name__ == "__main__":
    unittest.main()
