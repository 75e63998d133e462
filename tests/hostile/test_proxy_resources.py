"""Requests built to cost the proxy far more than they cost the client."""
import socket
import time
import unittest

from hostile import ProxiedTest
from rawhttp import connect, exchange, get
from strict_target import header


class HugeHeads(ProxiedTest):
    def test_a_megabyte_of_tiny_fields_gets_431(self):
        # A Connection field of 240,000 tokens and 130,000 other fields, just under 1 MiB.
        head = get("/public", extra=b"Connection: " + b"a," * 240000 + b"a\r\n" + b"b:\r\n" * 130000)
        responses, reader = exchange(self.g.port, head, count=2, timeout=60)
        self.assertEqual([r.status for r in responses], [431])
        self.assertTrue(reader.closed)
        self.assertEqual(self.target.requests, [])

    def test_a_long_connection_list_is_honoured_in_one_pass(self):
        # 900 fields named among 100,000 tokens go; the field no token names stays.
        dropped = [b"X-Drop-%d" % i for i in range(900)]
        tokens = b", ".join([b"t%d" % i for i in range(100000)] + dropped)
        fields = b"".join(name + b": 1\r\n" for name in dropped)
        head = get("/public", extra=b"Connection: " + tokens + b"\r\n" + fields + b"X-Keep: 1\r\n")
        responses, _ = exchange(self.g.port, head, timeout=60)
        self.assertEqual([r.status for r in responses], [200])
        sent = self.target.requests[-1]
        self.assertEqual([k for k, _ in sent["headers"] if k.startswith("x-drop")], [])
        self.assertEqual(header(sent, "X-Keep"), ["1"])


def close_waiting(port):
    """Sockets on local `port` whose peer has closed and that this side keeps (CLOSE_WAIT)."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                count += int(local.rsplit(":", 1)[1], 16) == port and state == "08"
    return count


class ClientsThatLeave(ProxiedTest):
    def test_leaving_clients_cancel_their_upstream_exchanges(self):
        clients = [connect(self.g.port) for _ in range(100)]
        for i, s in enumerate(clients):
            s.sendall(get(f"/hang-{i}"))
        self.assertEqual(self.target.wait_open_connections(100), 100)
        # Half of them close, the others only stop sending (nginx gives up on those too).
        for i, s in enumerate(clients):
            if i % 2:
                s.shutdown(socket.SHUT_WR)
            else:
                s.close()
        # The gate closes both ends of each exchange: nothing waits on the target, and no
        # client socket is left half open.
        self.assertEqual(self.target.wait_open_connections(0), 0)
        for s in clients[1::2]:
            self.assertEqual(s.recv(1), b"")
            s.close()
        deadline = time.time() + 10
        while close_waiting(self.g.port) and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(close_waiting(self.g.port), 0)
        self.assert_answers_are_their_own(self.g.port, count=3)


if __name__ == "__main__":
    unittest.main()
