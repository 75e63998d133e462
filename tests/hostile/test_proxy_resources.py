"""Requests built to cost the proxy far more than they cost the client."""
import unittest

from hostile import ProxiedTest
from rawhttp import exchange, get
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


if __name__ == "__main__":
    unittest.main()
