"""What the target reads is what the gate read: Connection cannot take away the framing or the
gate's annotations, directly or through the shipped HAProxy front."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from hostile import ProxiedTest
from harness import free_port, wait_port
from rawhttp import exchange
from strict_target import header

SMUGGLED = b"GET /search?q=smuggled HTTP/1.1\r\nHost: x\r\n\r\n"
ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "../.."))


def post(connection, body=SMUGGLED, framing=None, extra=b""):
    framing = framing or b"Content-Length: %d\r\n" % len(body)
    return (b"POST /public HTTP/1.1\r\nHost: gate.test\r\nConnection: " + connection + b"\r\n"
            + framing + extra + b"\r\n" + body)


CHUNKED = b"%x\r\n%s\r\n0\r\n\r\n" % (len(SMUGGLED), SMUGGLED)


class ConnectionNamesProtectedFields(ProxiedTest):
    def test_the_target_reads_one_request_with_the_body_and_annotations(self):
        # name, request; the target must read exactly POST /public with SMUGGLED as its body.
        cases = [
            ("Content-Length", post(b"Content-Length")),
            ("Transfer-Encoding", post(b"Transfer-Encoding", CHUNKED,
                                       b"Transfer-Encoding: chunked\r\n")),
            ("both, keep-alive", post(b"keep-alive, Content-Length, Transfer-Encoding")),
            ("annotations", post(b"X-Quorvin-Rule, X-Quorvin-Action, X-Quorvin-Status, X-Real-Ip,"
                                 b" X-Forwarded-For, Host", extra=b"X-Real-Ip: 192.0.2.7\r\n")),
        ]
        for name, data in cases:
            with self.subTest(name):
                before = len(self.target.requests)
                responses, _ = exchange(self.g.port, data)
                self.assertEqual([(r.status, r.body) for r in responses],
                                 [(200, b"answer to POST /public\n")])
                self.assert_answers_are_their_own(self.g.port, count=3)
                self.assertEqual(self.target.paths(before),
                                 ["/public", "/next-0", "/next-1", "/next-2"])
                sent = self.target.requests[before]
                self.assertEqual(sent["body"], SMUGGLED)
                self.assertEqual(header(sent, "X-Quorvin-Rule"), ["bot/rest"])
                self.assertEqual(header(sent, "X-Quorvin-Action"), ["ALLOW"])
                self.assertEqual(header(sent, "Host"), ["gate.test"])
                self.assertEqual(len(header(sent, "X-Forwarded-For")), 1)
                if name == "annotations":
                    self.assertEqual(header(sent, "X-Real-Ip"), ["192.0.2.7"])
        self.assertEqual(self.target.errors, [])

    def test_other_named_fields_still_go_no_further(self):
        data = post(b"X-Secret, Keep-Alive", b"", extra=b"X-Secret: 1\r\nKeep-Alive: 5\r\nX-Kept: 2\r\n")
        responses, _ = exchange(self.g.port, data)
        self.assertEqual([r.status for r in responses], [200])
        sent = self.target.requests[-1]
        self.assertEqual((header(sent, "X-Secret"), header(sent, "Keep-Alive")), ([], []))
        self.assertEqual(header(sent, "X-Kept"), ["2"])
        self.assertEqual(header(sent, "Content-Length"), ["0"])


def haproxy_config(port, gate_port, metrics_port):
    """The shipped HAProxy front, on plain HTTP at `port`, in front of the gate under test."""
    with open(os.path.join(ROOT, "deploy/haproxy/haproxy.cfg")) as f:
        cfg = f.read()
    edits = [
        (r"\n\s*log /dev/log[^\n]*", ""),  # no syslog here
        (r"maxconn \d+", "maxconn 1000"),  # within the descriptors a test may hold
        (r"\n\s*bind :443 [^\n]*", ""),
        (r"\n\s*http-request redirect scheme https[^\n]*", ""),
        (r"bind :80\b", f"bind 127.0.0.1:{port}"),
        (r"server gate 127\.0\.0\.1:\d+ check port \d+",
         f"server gate 127.0.0.1:{gate_port} check port {metrics_port}"),
    ]
    for pattern, replacement in edits:
        cfg, n = re.subn(pattern, replacement, cfg)
        assert n == 1, f"the shipped configuration has changed: {pattern}"
    return cfg


@unittest.skipUnless(shutil.which("haproxy"), "haproxy is not installed")
class ThroughHAProxy(ProxiedTest):
    def setUp(self):
        super().setUp()
        self.port = free_port()
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        cfg = os.path.join(tmp.name, "haproxy.cfg")
        with open(cfg, "w") as f:
            f.write(haproxy_config(self.port, self.g.port, self.g.metrics_port))
        proc = subprocess.Popen(["haproxy", "-db", "-f", cfg], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        wait_port(self.port, proc)

    def test_later_clients_get_their_own_answers(self):
        for attack in range(3):
            responses, _ = exchange(self.port, post(b"Content-Length"))
            self.assertEqual([(r.status, r.body) for r in responses],
                             [(200, b"answer to POST /public\n")])
        self.assert_answers_are_their_own(self.port, count=10)
        self.assertNotIn("/search?q=smuggled", self.target.paths())
        self.assertEqual(self.target.errors, [])


if __name__ == "__main__":
    unittest.main()
