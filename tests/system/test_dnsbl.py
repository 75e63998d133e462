"""The blocklist step against a DNS server on loopback."""
import os
import subprocess
import sys
import unittest

from harness import BROWSER_UA, GateTest, metric_value

DNS_SERVER = os.path.join(os.path.dirname(__file__), "../dnsbl/dns_server.py")
ZONE = "dnsbl.dronebl.org"


class Blocklist(GateTest):
    def setUp(self):
        super().setUp()
        table = [f"3.2.0.192.{ZONE}=a:127.0.0.3", f"4.2.0.192.{ZONE}=servfail"]
        self.dns = subprocess.Popen([sys.executable, DNS_SERVER, *table], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.dns.wait)
        self.addCleanup(self.dns.stdin.close)
        self.addCleanup(self.dns.stdout.close)
        port = int(self.dns.stdout.readline())
        self.env = {"QUORVIN_DNS_SERVERS": f"127.0.0.1:{port}"}

    def ask(self, g, ip=None, ua="curl/8.0"):
        headers = {"User-Agent": ua}
        if ip is not None:
            headers["X-Real-Ip"] = ip
        return g.request("/page", headers=headers)

    def test_listed_address_is_refused_and_cached(self):
        g = self.gate(env=self.env)
        for _ in range(2):
            status, _, body = self.ask(g, "192.0.2.3")
            self.assertEqual(status, 200)
            self.assertIn(b"DroneBL reported an entry: IRCDrone, see https://dronebl.org/lookup?ip=192.0.2.3.", body)
        metrics = g.metrics()
        self.assertEqual(metric_value(metrics, "quorvin_dronebl_hits", {"status": "IRCDrone"}), 1)
        self.assertEqual(metric_value(metrics, "quorvin_policy_results",
                                      {"rule": "default/allow", "action": "ALLOW"}), 2)
        self.assertEqual(self.upstream.requests, [])

    def test_unlisted_address_goes_on_and_failures_are_cached_as_unknown(self):
        g = self.gate(env=self.env)
        status, _, body = self.ask(g, "192.0.2.9")  # no such name: not listed
        self.assertEqual((status, body), (200, b"hello from upstream\n"))
        for ip in ("192.0.2.4", "not-an-ip", "192.0.2.4"):
            status, _, body = self.ask(g, ip)
            self.assertEqual(status, 200)
            self.assertIn(b"DroneBL reported an entry: Unknown, see ", body)
        metrics = g.metrics()
        self.assertEqual(metric_value(metrics, "quorvin_dronebl_hits", {"status": "AllGood"}), 1)
        self.assertEqual(metric_value(metrics, "quorvin_dronebl_hits", {"status": "Unknown"}), 2)
        errors = [r for r in g.records() if r["msg"] == "can't look up ip in dnsbl"]
        self.assertEqual(len(errors), 2)
        self.assertEqual(errors[1]["err"], "dnsbl: input is not an IP address")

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
