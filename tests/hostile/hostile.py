"""Shared ground for the hostile suites: the system harness, and a check that the gate is up."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../system"))

from harness import BROWSER_UA, GateTest, metric_value  # noqa: E402,F401
from rawhttp import exchange, get  # noqa: E402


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
