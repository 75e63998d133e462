"""The gate when what it depends on fails: the target, the DNS server, the descriptor table."""
import os
import resource
import socket
import threading
import time
import unittest

from peers import DNSServer, Target
from harness import Gate, free_port
from rawhttp import Reader, connect, exchange, get

ZONE = "dnsbl.dronebl.org"


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FaultTest(unittest.TestCase):
    def start(self, target_port, **kwargs):
        g = Gate(target=f"http://127.0.0.1:{target_port}", **kwargs)
        self.addCleanup(g.close)
        return g

    def peer(self, p):
        self.addCleanup(p.close)
        return p

    def fetch(self, g, path, headers=b""):
        responses, _ = exchange(g.port, get(path, extra=headers + b"Connection: close\r\n"), timeout=30)
        self.assertEqual(len(responses), 1)
        return responses[0]

    def assert_alive(self, g, path="/alive"):
        self.assertIsNone(g.proc.poll(), "the gate ended")
        r = self.fetch(g, path)
        self.assertEqual((r.status, r.body), (200, b"body of " + path.encode()))


class TargetFaults(FaultTest):
    def test_target_down_gives_502_until_it_comes_up(self):
        port = free_port()
        g = self.start(port)
        for _ in range(3):
            r = self.fetch(g, "/x")
            self.assertEqual((r.status, r.body), (502, b""))
        errors = [rec for rec in g.records() if rec["msg"].startswith("http: proxy error: ")]
        self.assertEqual(len(errors), 3)
        self.assertEqual((errors[0]["level"], errors[0]["cause"]), ("ERROR", "connect"))
        self.peer(Target(port=port))
        self.assert_alive(g, "/x")

    def test_target_resetting_mid_answer_cuts_the_client_off(self):
        target = self.peer(Target("reset"))
        g = self.start(target.port)
        for _ in range(5):
            with connect(g.port, timeout=10) as s:
                s.sendall(get("/cut"))
                reader = Reader(s)
                head_and_body = b""
                while reader._fill():
                    pass
                head_and_body = reader.buf
            # Either nothing, or the head and less than the announced 1000 bytes: never a
            # response that looks complete.
            if head_and_body:
                self.assertTrue(head_and_body.startswith(b"HTTP/1.1 200"))
                self.assertLess(len(head_and_body.split(b"\r\n\r\n", 1)[1]), 1000)
            self.assertTrue(reader.closed)
        target.mode = "ok"
        self.assert_alive(g)

    def test_slow_target_does_not_hold_up_other_requests(self):
        target = self.peer(Target("slow:3"))
        g = self.start(target.port)
        slow = []

        def wait_slow(i):
            slow.append(self.fetch(g, f"/slow{i}"))

        threads = [threading.Thread(target=wait_slow, args=(i,)) for i in range(20)]
        for t in threads:
            t.start()
        time.sleep(0.3)
        for i in range(50):
            r = self.fetch(g, f"/fast{i}")
            self.assertEqual(r.body, f"body of /fast{i}".encode())
        self.assertLess(len(slow), 20)  # the fast ones all came back while the slow ones waited
        for t in threads:
            t.join()
        self.assertEqual(sorted(r.body for r in slow), sorted(f"body of /slow{i}".encode() for i in range(20)))

    def test_target_closing_keep_alive_connections(self):
        target = self.peer(Target("close"))
        g = self.start(target.port)
        # One client connection, many requests; the target drops its side after every answer.
        with connect(g.port, timeout=10) as s:
            reader = Reader(s)
            for i in range(30):
                s.sendall(get(f"/k{i}"))
                r = reader.response()
                self.assertEqual((r.status, r.body), (200, f"body of /k{i}".encode()))
                if i % 3 == 0:
                    time.sleep(0.05)  # let the close arrive before the next request
        self.assert_alive(g)


class DNSFaults(FaultTest):
    POLICY = {"dnsbl": True, "bots": [{"name": "never", "path_regex": "^/never$", "action": "DENY"}]}

    def setUp(self):
        self.target = self.peer(Target())

    def gate_with_dns(self, dns_port):
        return self.start(self.target.port, policy=self.POLICY,
                          env={"QUORVIN_DNS_SERVERS": f"127.0.0.1:{dns_port}",
                               "RES_OPTIONS": "timeout:1 attempts:1"})

    def blocklist(self, g, ip):
        return self.fetch(g, "/page", f"X-Real-Ip: {ip}\r\n".encode())

    def assert_let_through(self, g, ip):
        """A failed lookup says nothing about the client: the request goes on as not listed."""
        r = self.blocklist(g, ip)
        self.assertEqual((r.status, r.body), (200, b"body of /page"))

    def lookup_errors(self, g):
        return [rec for rec in g.records() if rec["msg"] == "can't look up ip in dnsbl"]

    def test_dns_down_then_back(self):
        port = free_udp_port()
        g = self.gate_with_dns(port)
        self.assert_let_through(g, "192.0.2.7")
        self.assertEqual(len(self.lookup_errors(g)), 1)
        self.assertEqual(self.lookup_errors(g)[0]["level"], "ERROR")
        self.assert_alive(g)  # no address: no lookup
        self.peer(DNSServer(port=port))
        self.assertEqual(self.blocklist(g, "192.0.2.9").body, b"body of /page")
        self.assertIn(b"IRCDrone", self.blocklist(g, "192.0.2.3").body)
        self.assert_let_through(g, "192.0.2.7")  # the failure is remembered for a minute:
        self.assertEqual(len(self.lookup_errors(g)), 1)  # no new lookup

    def test_slow_dns_within_the_time_limit_still_decides(self):
        dns = self.peer(DNSServer("slow:0.5"))
        g = self.gate_with_dns(dns.port)
        results = []
        threads = [threading.Thread(target=lambda i=i: results.append(self.blocklist(g, f"192.0.2.{20 + i}")))
                   for i in range(10)]
        for t in threads:
            t.start()
        for i in range(20):  # clients without an address are not held up meanwhile
            self.assert_alive(g, f"/meanwhile{i}")
        for t in threads:
            t.join()
        self.assertEqual([r.body for r in results], [b"body of /page"] * 10)
        self.assertIn(b"IRCDrone", self.blocklist(g, "192.0.2.3").body)

    def test_dns_slower_than_the_limit_or_silent_lets_the_request_through(self):
        for mode in ("slow:3", "silent"):
            with self.subTest(mode):
                dns = self.peer(DNSServer(mode))
                g = self.gate_with_dns(dns.port)
                self.assert_let_through(g, "192.0.2.30")
                self.assertGreaterEqual(dns.queries, 1)
                dns.mode = "ok"
                self.assertEqual(self.blocklist(g, "192.0.2.31").body, b"body of /page")

    def test_garbage_answers_let_requests_through_and_the_gate_recovers(self):
        dns = self.peer(DNSServer("garbage"))
        g = self.gate_with_dns(dns.port)
        for i in range(5):
            self.assert_let_through(g, f"192.0.2.{40 + i}")
        self.assertEqual(len(self.lookup_errors(g)), 5)
        dns.mode = "ok"
        self.assertEqual(self.blocklist(g, "192.0.2.50").body, b"body of /page")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class DescriptorTable(FaultTest):
    def test_full_descriptor_table_neither_ends_nor_spins_the_gate(self):
        target = self.peer(Target())
        g = self.start(target.port)
        # Sanitizer builds check a connection's type once through a pipe, which needs a free
        # descriptor: a few requests first, so that check is behind us when the table fills.
        for i in range(20):
            self.assert_alive(g, f"/warm{i}")
        # Room for forty more descriptors than the gate holds at rest; 150 clients fill it.
        limit = len(os.listdir(f"/proc/{g.proc.pid}/fd")) + 40
        resource.prlimit(g.proc.pid, resource.RLIMIT_NOFILE, (limit, limit))
        held = []
        try:
            for _ in range(150):
                held.append(connect(g.port, timeout=5))
            time.sleep(0.5)
            start = cpu_seconds(g.proc.pid)
            time.sleep(2)
            # Accept failures wait instead of retrying at once: well under half a core.
            self.assertLess(cpu_seconds(g.proc.pid) - start, 1.0)
            self.assertIsNone(g.proc.poll())
        finally:
            for s in held:
                s.close()
        deadline = time.time() + 10
        while True:  # accepting resumes once descriptors are free again
            try:
                self.assert_alive(g)
                break
            except (AssertionError, OSError):
                if time.time() > deadline:
                    raise
                time.sleep(0.2)


if __name__ == "__main__":
    unittest.main()
