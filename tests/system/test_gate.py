"""The gate in front of a recording upstream: classification, refusals, challenges and passes."""
import base64
import hashlib
import json
import re
import unittest
import urllib.parse

from harness import BROWSER_UA, GateTest, metric_value

COOKIE = "vantral-x-cmd-quorvin-auth"
API = "/.vantral/x/cmd/quorvin/api"


def solve(challenge, difficulty):
    nonce = 0
    while True:
        digest = hashlib.sha256(f"{challenge}{nonce}".encode()).hexdigest()
        if digest.startswith("0" * difficulty):
            return nonce, digest
        nonce += 1


def set_cookies(headers):
    return headers.get_all("Set-Cookie") or []


def is_clearing(cookie):
    return cookie.startswith(f"{COOKIE}=;") and "Max-Age=0" in cookie


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class Gate(GateTest):
    def start(self, *args, **kwargs):
        self.g = self.gate(*args, **kwargs)
        return self.g

    def browse(self, path="/page", ua=BROWSER_UA, cookie=None, **extra):
        headers = {"User-Agent": ua, **extra}
        if cookie:
            headers["Cookie"] = f"{COOKIE}={cookie}"
        return self.g.request(path, headers=headers)

    def earn_pass(self, ua=BROWSER_UA, headers=None):
        h = {"User-Agent": ua, **(headers or {})}
        status, _, body = self.g.request(f"{API}/make-challenge", method="POST", headers=h)
        self.assertEqual(status, 200)
        answer = json.loads(body)
        nonce, digest = solve(answer["challenge"], answer["difficulty"])
        query = urllib.parse.urlencode({"response": digest, "nonce": nonce,
                                        "redir": "http://example.invalid/page?x=1", "elapsedTime": 12})
        status, resp_headers, _ = self.g.request(f"{API}/pass-challenge?{query}", headers=h)
        self.assertEqual(status, 302)
        self.assertEqual(resp_headers["Location"], "/page?x=1")
        cookie = set_cookies(resp_headers)[0]
        secure = "; Secure" if h.get("X-Forwarded-Proto", "").lower().startswith("https") else ""
        self.assertRegex(cookie, rf"^{COOKIE}=[\w-]+\.[\w-]+\.[\w-]+; Path=/; Expires=[^;]+ GMT; "
                                 rf"HttpOnly{secure}; SameSite=Lax$")
        return cookie.split(";")[0].split("=", 1)[1]


class Classification(Gate):
    def test_default_allow_strips_client_status_and_counts(self):
        self.start()
        status, _, _ = self.browse(ua="curl/8.0", **{"X-Quorvin-Status": "PASS-FULL"})
        self.assertEqual(status, 200)
        h = self.upstream.last["headers"]
        self.assertEqual(h["X-Quorvin-Rule"], "default/allow")
        self.assertEqual(h["X-Quorvin-Action"], "ALLOW")
        self.assertIsNone(h["X-Quorvin-Status"])
        self.assertEqual(metric_value(self.g.metrics(), "quorvin_policy_results",
                                      {"rule": "default/allow", "action": "ALLOW"}), 1)

    def test_deny_shows_the_rule_code_and_clears_the_cookie(self):
        self.start()
        status, headers, body = self.browse(ua="Mozilla/5.0 HeadlessChrome/120")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
        code = hashlib.sha256(b"headless-chrome::::HeadlessChrome").hexdigest()
        self.assertIn(f"Access Denied: error code {code}.", body.decode())
        self.assertTrue(any(is_clearing(c) for c in set_cookies(headers)))
        self.assertEqual(self.upstream.requests, [])
        [denied] = [r for r in self.g.records() if r["msg"] == "explicit deny"]
        self.assertEqual(denied["request"],
                         {"method": "GET", "host": f"127.0.0.1:{self.g.port}", "path": "/page"})

    def test_challenge_without_cookie_and_with_garbage(self):
        self.start()
        for cookie in (None, "nodots", "a.b", "garbage.more.junk", "x" * 5000):
            with self.subTest(cookie=cookie and cookie[:20]):
                status, headers, body = self.browse(cookie=cookie)
                self.assertEqual(status, 200)
                self.assertIn("Making sure you&#39;re not a bot!", body.decode())
                self.assertTrue(any(is_clearing(c) for c in set_cookies(headers)))
        self.assertEqual(self.upstream.requests, [])

    def test_forged_tokens_are_refused(self):
        self.start()
        payload = b64(json.dumps({"challenge": "0" * 64, "nonce": 1, "response": "0" * 64,
                                  "exp": 4102444800}).encode())
        none = b64(b'{"alg":"none","typ":"JWT"}') + "." + payload + "."
        import hmac
        hs_head = b64(b'{"alg":"HS256","typ":"JWT"}')
        mac = hmac.new(b"secret", f"{hs_head}.{payload}".encode(), hashlib.sha256).digest()
        hs = f"{hs_head}.{payload}.{b64(mac)}"
        for token in (none, hs):
            status, _, body = self.browse(cookie=token)
            self.assertEqual(status, 200)
            self.assertIn(b'id="spinner"', body)
        self.assertEqual(self.upstream.requests, [])

    def test_pages_are_never_stored_nor_indexed(self):
        self.start()
        pages = {
            "challenge": self.browse(),
            "deny": self.browse(ua="Mozilla/5.0 HeadlessChrome/120"),
            "error": self.g.request(f"{API}/test-error?err=x"),
            "refused answer": self.g.request(f"{API}/pass-challenge?nonce=1&elapsedTime=1"
                                             "&response=00", headers={"User-Agent": BROWSER_UA}),
        }
        for name, (_, headers, _) in pages.items():
            with self.subTest(page=name):
                self.assertEqual(headers["Cache-Control"], "no-store")
                self.assertEqual(headers["X-Robots-Tag"], "noindex")
        self.assertEqual(self.upstream.requests, [])

    def test_error_page_escapes_markup(self):
        self.start()
        status, _, body = self.g.request(f"{API}/test-error?err=%3Cscript%3Ealert(1)%3C/script%3E")
        self.assertEqual(status, 500)
        self.assertIn(b"&lt;script&gt;alert(1)&lt;/script&gt;.", body)
        self.assertNotIn(b"<script>alert", body)


class Passes(Gate):
    def test_pass_cookie_is_secure_when_the_front_proxy_says_https(self):
        self.start("-difficulty=1")
        for proto in ("https", "HTTPS, http"):
            token = self.earn_pass(headers={"X-Forwarded-Proto": proto})
            self.assertEqual(self.browse(cookie=token)[0], 200)

    def test_pass_flow_then_brief_and_full_mix(self):
        self.start("-difficulty=1")
        token = self.earn_pass()
        total = 600
        for _ in range(total):
            status, _, _ = self.browse(cookie=token)
            self.assertEqual(status, 200)
        statuses = [r["headers"]["X-Quorvin-Status"] for r in self.upstream.requests]
        self.assertEqual(len(statuses), total)
        brief = statuses.count("PASS-BRIEF")
        self.assertEqual(brief + statuses.count("PASS-FULL"), total)
        self.assertAlmostEqual(brief / total, 0.89, delta=0.06)
        metrics = self.g.metrics()
        self.assertEqual(metric_value(metrics, "quorvin_challenges_issued"), 1)
        self.assertEqual(metric_value(metrics, "quorvin_challenges_validated"), 1)

    def test_changed_user_agent_fails_only_under_secondary_screening(self):
        self.start("-difficulty=1")
        token = self.earn_pass()
        outcomes = {"passed": 0, "challenged": 0}
        for _ in range(200):
            status, headers, body = self.browse(cookie=token, ua=BROWSER_UA + " changed")
            if b'id="spinner"' in body:
                outcomes["challenged"] += 1
                self.assertTrue(any(is_clearing(c) for c in set_cookies(headers)))
            else:
                outcomes["passed"] += 1
        self.assertGreater(outcomes["challenged"], 0)
        self.assertGreater(outcomes["passed"], outcomes["challenged"])
        self.assertTrue(all(r["headers"]["X-Quorvin-Status"] == "PASS-BRIEF" for r in self.upstream.requests))

    def test_token_from_another_process_is_refused(self):
        self.start("-difficulty=0")
        token = self.earn_pass()
        other = self.gate("-difficulty=0")
        status, _, body = other.request("/page", headers={"User-Agent": BROWSER_UA, "Cookie": f"{COOKIE}={token}"})
        self.assertEqual(status, 200)
        self.assertIn(b'id="spinner"', body)


class PassChallenge(Gate):
    def ask(self, **params):
        query = urllib.parse.urlencode(params)
        return self.g.request(f"{API}/pass-challenge?{query}", headers={"User-Agent": BROWSER_UA})

    def challenge(self):
        _, _, body = self.g.request(f"{API}/make-challenge", method="POST", headers={"User-Agent": BROWSER_UA})
        return json.loads(body)["challenge"]

    def test_refusals_in_order(self):
        self.start("-difficulty=0")
        c = self.challenge()
        nonce, digest = solve(c, 0)
        cases = [
            ({}, 500, "missing nonce"),
            ({"nonce": "1"}, 500, "missing elapsedTime"),
            ({"nonce": "x", "elapsedTime": ""}, 500, "missing elapsedTime"),
            ({"nonce": "1", "elapsedTime": "fast"}, 500, "invalid elapsedTime"),
            ({"nonce": "1", "elapsedTime": "1e999"}, 500, "invalid elapsedTime"),
            ({"nonce": "1.5", "elapsedTime": "3"}, 500, "invalid nonce"),
            ({"nonce": str(nonce), "elapsedTime": "3", "response": digest.upper()}, 403, "invalid response"),
        ]
        for params, status, message in cases:
            with self.subTest(params=params):
                got, headers, body = self.ask(**params)
                self.assertEqual(got, status)
                self.assertIn(f"{message}.".encode(), body)
                self.assertTrue(any(is_clearing(c) for c in set_cookies(headers)))
        metrics = self.g.metrics()
        self.assertEqual(metric_value(metrics, "quorvin_failed_validations"), 1)
        self.assertEqual(metric_value(metrics, "quorvin_time_taken_count"), 2)

    def test_accepted_answers_elapsed_forms_and_redirects(self):
        self.start("-difficulty=0")
        c = self.challenge()
        nonce, digest = solve(c, 0)
        for elapsed, redir, location in [("-5", "", "/"), ("1.5e3", "https://evil.example/x?y=1#f", "/x?y=1#f"),
                                         ("7", "//evil.example/a", "/a"), ("7", "/\\evil.example", "/evil.example"),
                                         ("7", "\\\\evil", "/evil")]:
            with self.subTest(redir=redir):
                status, headers, _ = self.ask(response=digest, nonce=nonce, redir=redir, elapsedTime=elapsed)
                self.assertEqual(status, 302)
                self.assertEqual(headers["Location"], location)
        self.assertEqual(metric_value(self.g.metrics(), "quorvin_challenges_validated"), 5)

    def test_difficulty_check(self):
        self.start("-difficulty=4")
        c = self.challenge()
        nonce = 0
        while True:  # an answer with exactly three leading zeros
            digest = hashlib.sha256(f"{c}{nonce}".encode()).hexdigest()
            if digest.startswith("000") and digest[3] != "0":
                break
            nonce += 1
        status, _, body = self.ask(response=digest, nonce=f"+{nonce}", elapsedTime=1)
        self.assertEqual(status, 403)
        self.assertIn(b"invalid response.", body)
        self.assertEqual(metric_value(self.g.metrics(), "quorvin_failed_validations"), 1)


if __name__ == "__main__":
    unittest.main()
