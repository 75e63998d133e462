"""Crawler rules with verified domains, proven by reverse and forward DNS on a loopback server."""
import json
import os
import socket
import subprocess
import sys
import unittest

from harness import BROWSER_UA, GateTest, metric_value

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "../.."))
DNS_SERVER = os.path.join(ROOT, "tests/dnsbl/dns_server.py")
GOOGLEBOT = "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)"
CHALLENGE_TITLE = b"<title>Making sure you&#39;re not a bot!</title>"
V6_REVERSE = "0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"

# The reverse and forward records of the addresses the tests come from.
TABLE = [
    # PTR and forward agree.
    "10.2.0.192.in-addr.arpa=ptr:crawl-10.googlebot.com",
    "crawl-10.googlebot.com=a:192.0.2.10",
    f"{V6_REVERSE}=ptr:crawl-v6.googlebot.com",
    "crawl-v6.googlebot.com=aaaa:2001:db8::10",
    # Two PTR records, the second one inside the domains.
    "15.2.0.192.in-addr.arpa=ptr:host-15.example.net,ptr:crawl-15.google.com",
    "crawl-15.google.com=a:192.0.2.15",
    # 192.0.2.11 has no PTR record.
    # A PTR outside the domains that only looks like them, with a forward record that agrees.
    "12.2.0.192.in-addr.arpa=ptr:googlebot.com.evil.example",
    "googlebot.com.evil.example=a:192.0.2.12",
    # A PTR inside the domains whose name resolves to another address.
    "13.2.0.192.in-addr.arpa=ptr:crawl-13.googlebot.com",
    "crawl-13.googlebot.com=a:192.0.2.99",
    # A DNS server that never answers for this address.
    "14.2.0.192.in-addr.arpa=silent",
]


def builtin_policy_without_blocklist():
    with open(os.path.join(ROOT, "data/botPolicies.json")) as f:
        policy = json.load(f)
    policy["dnsbl"] = False  # only the crawler lookups reach the server
    return policy


class VerifiedCrawlers(GateTest):
    def setUp(self):
        super().setUp()
        self.dns = subprocess.Popen([sys.executable, DNS_SERVER, *TABLE],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.dns.wait)
        self.addCleanup(self.dns.stdin.close)
        self.addCleanup(self.dns.stdout.close)
        port = int(self.dns.stdout.readline())
        # One try of one second: the silent server fails the lookup quickly.
        self.g = self.gate(policy=builtin_policy_without_blocklist(),
                           env={"QUORVIN_DNS_SERVERS": f"127.0.0.1:{port}",
                                "RES_OPTIONS": "timeout:1 attempts:1"})

    def queries(self, name):
        """The queries of any type for the name that the DNS server received so far."""
        self.dns.stdin.write(f"count {name}\n")
        self.dns.stdin.flush()
        return int(self.dns.stdout.readline())

    def ask(self, ip, ua=GOOGLEBOT):
        seen = len(self.upstream.requests)
        status, _, body = self.g.request("/page", headers={"User-Agent": ua, "X-Real-Ip": ip})
        self.assertEqual(status, 200)
        forwarded = self.upstream.requests[seen:]
        if forwarded:
            return forwarded[0]["headers"]["X-Quorvin-Rule"]
        self.assertIn(CHALLENGE_TITLE, body)
        return "challenged"

    def test_only_a_proven_address_is_allowed_as_the_crawler(self):
        cases = [
            ("192.0.2.10", "bot/googlebot", "verified"),
            ("2001:db8::10", "bot/googlebot", "verified"),
            ("192.0.2.15", "bot/googlebot", "verified"),
            ("192.0.2.11", "challenged", "not_verified"),  # no PTR
            ("192.0.2.12", "challenged", "not_verified"),  # PTR outside the domains
            ("192.0.2.13", "challenged", "not_verified"),  # forward gives another address
            ("192.0.2.14", "challenged", "lookup_failed"),  # the server never answers
        ]
        for ip, outcome, _ in cases:
            with self.subTest(ip=ip):
                self.assertEqual(self.ask(ip), outcome)
        metrics = self.g.metrics()
        for result, count in (("verified", 3), ("not_verified", 3), ("lookup_failed", 1)):
            self.assertEqual(metric_value(metrics, "quorvin_crawler_verifications",
                                          {"rule": "bot/googlebot", "result": result}), count)
        self.assertEqual(metric_value(metrics, "quorvin_policy_results",
                                      {"rule": "bot/generic-browser", "action": "CHALLENGE"}), 4)
        records = [r for r in self.g.records() if r["msg"] == "crawler verification"]
        self.assertEqual([(r["level"], r["rule"], r["address"], r["result"]) for r in records],
                         [("INFO", "bot/googlebot", ip, result) for ip, _, result in cases])
        self.assertEqual(records[0]["name"], "crawl-10.googlebot.com")
        self.assertIn("i/o timeout", records[-1]["err"])
        # No forward lookup for a name outside the domains.
        self.assertEqual(self.queries("googlebot.com.evil.example"), 0)
        self.assertEqual(self.queries("crawl-13.googlebot.com"), 2)  # A and AAAA

    def test_answers_are_remembered_per_address(self):
        names = ["10.2.0.192.in-addr.arpa", "crawl-10.googlebot.com", "13.2.0.192.in-addr.arpa",
                 "crawl-13.googlebot.com"]
        self.assertEqual(self.ask("192.0.2.10"), "bot/googlebot")
        self.assertEqual(self.ask("192.0.2.13"), "challenged")
        asked = [self.queries(name) for name in names]
        self.assertEqual(asked, [1, 2, 1, 2])
        self.assertEqual(self.ask("192.0.2.10"), "bot/googlebot")
        self.assertEqual(self.ask("192.0.2.13"), "challenged")
        self.assertEqual([self.queries(name) for name in names], asked)
        records = [r for r in self.g.records() if r["msg"] == "crawler verification"]
        self.assertEqual(len(records), 2)

    def test_browsers_and_addressless_claims_cause_no_lookup(self):
        self.assertEqual(self.ask("192.0.2.10", ua=BROWSER_UA), "challenged")
        self.assertEqual(self.ask("192.0.2.10", ua="curl/8.5.0"), "default/allow")
        _, _, body = self.g.request("/page", headers={"User-Agent": GOOGLEBOT})
        self.assertIn(CHALLENGE_TITLE, body)
        self.assertEqual(self.queries("10.2.0.192.in-addr.arpa"), 0)
        self.assertNotIn("quorvin_crawler_verifications{", self.g.metrics())


class DeadDNS(GateTest):
    def test_a_server_that_never_answers_fails_the_claim_closed(self):
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # bound, never read
        silent.bind(("127.0.0.1", 0))
        self.addCleanup(silent.close)
        g = self.gate(policy=builtin_policy_without_blocklist(),
                      env={"QUORVIN_DNS_SERVERS": f"127.0.0.1:{silent.getsockname()[1]}",
                           "RES_OPTIONS": "timeout:1 attempts:1"})
        for _ in range(2):  # the second answered from the remembered failure
            _, _, body = g.request("/page", headers={"User-Agent": GOOGLEBOT,
                                                     "X-Real-Ip": "192.0.2.10"})
            self.assertIn(CHALLENGE_TITLE, body)
        self.assertEqual(self.upstream.requests, [])
        self.assertEqual(metric_value(g.metrics(), "quorvin_crawler_verifications",
                                      {"rule": "bot/googlebot", "result": "lookup_failed"}), 1)


if __name__ == "__main__":
    unittest.main()
