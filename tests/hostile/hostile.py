"""Shared ground for the hostile suites: the system harness, and a check that the gate is up."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../system"))

from harness import BROWSER_UA, GateTest, metric_value  # noqa: E402,F401
from rawhttp import exchange, get  # noqa: E402
from strict_target import StrictTarget  # noqa: E402


class HostileTest(GateTest):
    def setUp(self):
        super().setUp()
        self.g = self.gate(*self.gate_args())

    def gate_args(self):
        return ()

    def assert_alive(self):
        """The process is still running and serves an ordinary request."""
        self.assertIsNone(self.g.proc.poll(), "the gate ended")
        responses, _ = exchange(self.g.port, get("/alive", extra=b"Connection: close\r\n"))
        self.assertEqual([r.status for r in responses], [200])

    def forwarded_paths(self, since):
        return [r["path"] for r in self.upstream.requests[since:]]


# Challenges /search, lets everything else through, and looks nothing up.
SEARCH_CHALLENGED = {"dnsbl": False, "bots": [
    {"name": "search", "path_regex": "^/search", "action": "CHALLENGE"},
    {"name": "rest", "path_regex": ".*", "action": "ALLOW"}]}


class ProxiedTest(GateTest):
    """A gate in front of a recording target: strict_target.StrictTarget unless a test makes
    another."""

    def make_target(self):
        return StrictTarget()

    def setUp(self):
        super().setUp()
        self.target = self.make_target()
        self.addCleanup(self.target.close)
        self.g = self.gate(policy=SEARCH_CHALLENGED, target=f"http://127.0.0.1:{self.target.port}")

    def assert_answers_are_their_own(self, port, count=10):
        """`count` clients in turn, each on a new connection, each get the answer to their request."""
        for i in range(count):
            responses, _ = exchange(port, get(f"/next-{i}"))
            self.assertEqual([(r.status, r.body) for r in responses],
                             [(200, f"answer to GET /next-{i}\n".encode())], f"client {i}")
