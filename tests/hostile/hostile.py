"""Shared ground for the hostile suites: the system harness, and a check that the gate is up."""
import contextlib
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../system"))

from harness import BROWSER_UA, GateTest, metric_value  # noqa: E402,F401
from rawhttp import exchange, get  # noqa: E402
from strict_target import StrictTarget  # noqa: E402


def stopped(pid, task):
    with open(f"/proc/{pid}/task/{task}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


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

    def held_client_connections(self):
        """Client connections that the gate still holds a descriptor of: those to its port in
        the kernel's table of TCP connections, and those that left that table (closed by a
        reset) but not the gate's descriptors."""
        pid = self.g.proc.pid
        inodes = set()
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
            except FileNotFoundError:
                continue
            if link.startswith("socket:["):
                inodes.add(link[len("socket:["):-1])
        held, listed = 0, set()
        for table, inode_column in [("tcp", 9), ("tcp6", 9), ("udp", 9), ("udp6", 9),
                                    ("unix", 6), ("netlink", 9)]:
            if not os.path.exists(f"/proc/net/{table}"):
                continue
            with open(f"/proc/net/{table}") as f:
                next(f)
                for line in f:
                    fields = line.split()
                    inode = fields[inode_column]
                    listed.add(inode)
                    if table.startswith("tcp") and inode in inodes:
                        port = int(fields[1].rsplit(":", 1)[1], 16)
                        held += port == self.g.port and fields[3] != "0A"  # not the listener
        return held + len(inodes - listed)

    @contextlib.contextmanager
    def gate_held_still(self):
        """Stops the gate (every thread) for the block, so that what the block sends reaches it
        as one event."""
        pid = self.g.proc.pid
        os.kill(pid, signal.SIGSTOP)
        try:
            while not all(stopped(pid, task) for task in os.listdir(f"/proc/{pid}/task")):
                time.sleep(0.001)
            yield
        finally:
            os.kill(pid, signal.SIGCONT)

    def assert_client_connections_closed(self, seconds=5):
        """The gate lets go of every client connection within `seconds`."""
        deadline = time.monotonic() + seconds
        while self.held_client_connections() > 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.held_client_connections(), 0)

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
