"""The blocklist step against a DNS server on loopback."""
import os
import subprocess
import sys
import threading
import time
import unittest

from harness import BROWSER_UA, GateTest, metric_value

DNS_SERVER = os.path.join(os.path.dirname(__file__), "../dnsbl/dns_server.py")
ZONE = "dnsbl.dronebl.org"


class Blocklist(GateTest):
    def setUp(self):
        super().setUp()
        table = [f"3.2.0.192.{ZONE}=a:127.0.0.3", f"4.2.0.192.{ZONE}=servfail",
                 f"5.2.0.192.{ZONE}=refused", f"6.2.0.192.{ZONE}=silent"]
        self.dns = subprocess.Popen([sys.executable, DNS_SERVER, *table], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.dns.wait)
        self.addCleanup(self.dns.stdin.close)
        self.addCleanup(self.dns.stdout.close)
        port = int(self.dns.stdout.readline())
        # One try of one second: a server that never answers costs a second per lookup.
        self.env = {"QUORVIN_DNS_SERVERS": f"127.0.0.1:{port}", "RES_OPTIONS": "timeout:1 attempts:1"}

    def queries(self, ip):
        """How many queries (A and AAAA) the DNS server has had for the address's name."""
        name = ".".join(reversed(ip.split("."))) + "." + ZONE
        self.dns.stdin.write(f"count {name}\n")
        self.dns.stdin.flush()
        return int(self.dns.stdout.readline())

    def ask(self, g, ip=None, ua="curl/8.0"):
        headers = {"User-Agent": ua}
        if ip is not None:
            headers["X-Real-Ip"] = ip
        return g.request("/page", headers=headers)

    def test_listed_address_is_refused_and_cached(self):
        g = self.gate(env=self.env)
        for _ in range(2):
            status, headers, body = self.ask(g, "192.0.2.3")
            self.assertEqual(status, 200)
            self.assertEqual((headers["Cache-Control"], headers["X-Robots-Tag"]),
                             ("no-store", "noindex"))
            self.assertIn(b"DroneBL reported an entry: IRCDrone, see https://dronebl.org/lookup?ip=192.0.2.3.", body)
        self.assertEqual(self.queries("192.0.2.3"), 2)  # one lookup: its A and AAAA queries
        metrics = g.metrics()
        self.assertEqual(metric_value(metrics, "quorvin_dronebl_hits", {"status": "IRCDrone"}), 1)
        self.assertEqual(metric_value(metrics, "quorvin_policy_results",
                                      {"rule": "default/allow", "action": "ALLOW"}), 2)
        hit = next(r for r in g.records() if r["msg"] == "DNSBL hit")
        self.assertEqual((hit["request"]["method"], hit["request"]["path"]), ("GET", "/page"))
        self.assertEqual(self.upstream.requests, [])

    def test_failed_lookups_let_requests_through_and_are_not_repeated_at_once(self):
        g = self.gate(env=self.env)
        failing = {"192.0.2.4": "server misbehaving", "192.0.2.5": "server misbehaving",
                   "192.0.2.6": "i/o timeout"}
        for ip in [*failing, *failing]:  # the second round is answered from the cache
            with self.subTest(ip=ip):
                self.assertEqual(self.ask(g, ip)[::2], (200, b"hello from upstream\n"))
        for ip in failing:
            self.assertGreater(self.queries(ip), 0, ip)
        asked = {ip: self.queries(ip) for ip in failing}
        self.assertEqual(self.ask(g, "192.0.2.9")[::2], (200, b"hello from upstream\n"))  # not listed
        self.assertEqual(self.ask(g, "192.0.2.3")[0], 200)  # a listed address is still refused
        self.assertEqual(len(self.upstream.requests), 7)
        self.assertEqual({ip: self.queries(ip) for ip in failing}, asked)

        metrics = g.metrics()
        self.assertEqual(metric_value(metrics, "quorvin_dronebl_hits", {"status": "Unknown"}), 3)
        self.assertEqual(metric_value(metrics, "quorvin_dronebl_hits", {"status": "AllGood"}), 1)
        self.assertEqual(metric_value(metrics, "quorvin_dronebl_hits", {"status": "IRCDrone"}), 1)
        self.assertEqual(metric_value(metrics, "quorvin_dronebl_failures", {"cause": "server_failure"}), 2)
        self.assertEqual(metric_value(metrics, "quorvin_dronebl_failures", {"cause": "timeout"}), 1)
        errors = {r["x-real-ip"]: r for r in g.records() if r["msg"] == "can't look up ip in dnsbl"}
        self.assertEqual(sorted(errors), sorted(failing))
        for ip, reason in failing.items():
            self.assertEqual(errors[ip]["level"], "ERROR")
            name = ".".join(reversed(ip.split("."))) + "." + ZONE
            self.assertEqual(errors[ip]["err"], f"lookup {name}: {reason}")
        self.assertFalse([r for r in g.records() if r["msg"] == "DNSBL hit" and r["status"] == "Unknown"])

    def test_a_failure_is_asked_again_after_its_minute_and_a_listing_is_not(self):
        # The lifetimes are the gate's own (a minute, a day): this test waits out the minute.
        g = self.gate(env=self.env)
        self.assertEqual(self.ask(g, "192.0.2.4")[0::2], (200, b"hello from upstream\n"))
        self.assertIn(b"DroneBL reported an entry: IRCDrone", self.ask(g, "192.0.2.3")[2])
        failed, listed = self.queries("192.0.2.4"), self.queries("192.0.2.3")
        time.sleep(61)
        self.assertEqual(self.ask(g, "192.0.2.4")[0::2], (200, b"hello from upstream\n"))
        self.assertGreater(self.queries("192.0.2.4"), failed)  # looked up again, failed again
        self.assertIn(b"DroneBL reported an entry: IRCDrone", self.ask(g, "192.0.2.3")[2])
        self.assertEqual(self.queries("192.0.2.3"), listed)  # still the remembered listing
        errors = [r for r in g.records() if r["msg"] == "can't look up ip in dnsbl"]
        self.assertEqual([r["x-real-ip"] for r in errors], ["192.0.2.4"] * 2)

    def test_concurrent_failed_lookups_of_one_address_are_reported_once(self):
        g = self.gate(env=self.env)
        answers = []
        threads = [threading.Thread(target=lambda: answers.append(self.ask(g, "192.0.2.6")[::2]))
                   for _ in range(4)]  # a browser's parallel requests, the server silent
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(answers, [(200, b"hello from upstream\n")] * 4)
        self.assertEqual(len([r for r in g.records() if r["msg"] == "can't look up ip in dnsbl"]), 1)
        lookups = metric_value(g.metrics(), "quorvin_dronebl_failures", {"cause": "timeout"})
        self.assertGreater(lookups, 1, "the lookups overlapped")

    def test_value_that_is_no_address_is_not_looked_up_and_logged_once_a_minute(self):
        g = self.gate(env=self.env)
        junk = ["not-an-ip", "192.0.2.3:80", "192.0.2.03", "x" * 60_000]
        for value in junk:
            with self.subTest(value=value[:20]):
                self.assertEqual(self.ask(g, value)[::2], (200, b"hello from upstream\n"))
        self.assertEqual(self.queries("192.0.2.3"), 0)
        metrics = g.metrics()
        self.assertEqual(metric_value(metrics, "quorvin_dronebl_failures", {"cause": "not_an_address"}),
                         len(junk))
        self.assertNotIn("quorvin_dronebl_hits{", metrics)
        errors = [r for r in g.records() if r["msg"] == "can't look up ip in dnsbl"]
        self.assertEqual(len(errors), 1, "one record a minute")
        self.assertEqual((errors[0]["level"], errors[0]["err"], errors[0]["x-real-ip"], errors[0]["length"]),
                         ("ERROR", "dnsbl: input is not an IP address", "not-an-ip", 9))
        self.assertLess(len(g.stderr()), 20_000)  # the long value is never written out whole

    def test_no_lookup_without_address_or_with_the_step_off(self):
        off = self.gate(env=self.env, policy={"dnsbl": False, "bots": [
            {"name": "all", "user_agent_regex": "", "action": "ALLOW"}]})
        self.assertEqual(self.ask(off, "192.0.2.3")[0], 200)
        on = self.gate(env=self.env)
        self.assertEqual(self.ask(on)[0], 200)
        for g in (off, on):
            self.assertNotIn("quorvin_dronebl_hits{", g.metrics())
        self.assertEqual(len(self.upstream.requests), 2)


if __name__ == "__main__":
    unittest.main()
