"""Cookies, forged pass tokens, spoofed gate headers and open-redirect attempts."""
import base64
import hashlib
import hmac
import json
import unittest
import urllib.parse

from hostile import BROWSER_UA, HostileTest, metric_value
from rawhttp import exchange

COOKIE = "vantral-x-cmd-quorvin-auth"
API = "/.vantral/x/cmd/quorvin/api"


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def seg(**members):
    """A token segment: the members as compact JSON, base64url without padding."""
    return b64(json.dumps(members, separators=(",", ":")).encode())


def unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Tokens(HostileTest):
    def gate_args(self):
        return ("-difficulty=1",)

    def answer(self, redir="/page", headers=None):
        h = {"User-Agent": BROWSER_UA, **(headers or {})}
        _, _, body = self.g.request(f"{API}/make-challenge", method="POST", headers=h)
        challenge = json.loads(body)["challenge"]
        nonce = 0
        while not (digest := hashlib.sha256(f"{challenge}{nonce}".encode()).hexdigest()).startswith("0"):
            nonce += 1
        query = urllib.parse.urlencode({"response": digest, "nonce": nonce, "redir": redir,
                                        "elapsedTime": 1})
        return self.g.request(f"{API}/pass-challenge?{query}", headers=h)

    def earn(self):
        status, headers, _ = self.answer()
        self.assertEqual(status, 302)
        return headers["Set-Cookie"].split(";")[0].split("=", 1)[1]

    def visit(self, cookie_header, **extra):
        headers = {"User-Agent": BROWSER_UA, **extra}
        if cookie_header is not None:
            headers["Cookie"] = cookie_header
        return self.g.request("/page", headers=headers)

    def assert_challenged(self, cookie_header):
        before = len(self.upstream.requests)
        status, headers, body = self.visit(cookie_header)
        self.assertEqual(status, 200)
        self.assertIn(b"<html", body.lower())
        self.assertTrue(any(c.startswith(f"{COOKIE}=;") and "Max-Age=0" in c
                            for c in headers.get_all("Set-Cookie") or []))
        self.assertEqual(self.forwarded_paths(before), [])

    def assert_passed(self, cookie_header):
        before = len(self.upstream.requests)
        status, _, body = self.visit(cookie_header)
        self.assertEqual((status, body), (200, b"hello from upstream\n"))
        self.assertEqual(self.forwarded_paths(before), ["/page"])

    def test_forged_tokens_of_every_kind_get_the_challenge(self):
        token = self.earn()
        head, payload, sig = token.split(".")
        claims = json.loads(unb64(payload))
        later = dict(claims, exp=claims["exp"] + 10**6)

        def signed_hs256(h, p, key):
            text = f"{b64(json.dumps(h).encode())}.{b64(json.dumps(p).encode())}"
            return text + "." + b64(hmac.new(key, text.encode(), hashlib.sha256).digest())

        other = self.gate(*self.gate_args())
        self.g, mine = other, self.g
        foreign = self.earn()  # the same client's pass from another process
        self.g = mine
        wide = b64(b"{" + b" " * 48000 + b"}")
        listed = b64(b"[1,2,3]")
        forged = {
            "alg none, no signature": f"{seg(alg='none', typ='JWT')}.{payload}.",
            "alg none, real signature": f"{seg(alg='none', typ='JWT')}.{payload}.{sig}",
            "HS256 with a guessed key": signed_hs256({"alg": "HS256", "typ": "JWT"}, claims, b"secret"),
            "HS256 keyed with the signature": signed_hs256({"alg": "HS256"}, claims, unb64(sig)),
            "RS256 header": f"{seg(alg='RS256', typ='JWT')}.{payload}.{sig}",
            "ES256 header": f"{seg(alg='ES256', typ='JWT')}.{payload}.{sig}",
            "lower-case eddsa": f"{seg(alg='eddsa', typ='JWT')}.{payload}.{sig}",
            "header with a kid": f"{seg(alg='EdDSA', kid='1', typ='JWT')}.{payload}.{sig}",
            "later exp, old signature": f"{head}.{seg(**later)}.{sig}",
            "padded segments": f"{head}==.{payload}=.{sig}",
            "fourth segment": f"{token}.{sig}",
            "signature cut short": token[:-2],
            "signature bit flipped": f"{head}.{payload}.{b64(bytes([unb64(sig)[0] ^ 1]) + unb64(sig)[1:])}",
            "another process's token": foreign,
            "standard base64 alphabet": token.replace("-", "+").replace("_", "/")
                                        if ("-" in token or "_" in token) else token + "+",
            "empty": "",
            "dots only": "..",
            "garbage segments": "a.b.c",
            "no dots": "x" * 300,
            "64 KiB token": f"{head}.{wide}.{sig}",
            "payload not an object": f"{head}.{listed}.{sig}",
        }
        for name, value in forged.items():
            with self.subTest(name):
                self.assert_challenged(f"{COOKIE}={value}")
        self.assert_passed(f"{COOKIE}={token}")
        self.assert_alive()

    def test_cookie_header_shapes(self):
        token = self.earn()
        many = "; ".join(f"c{i}=v{i}" for i in range(5000))
        # cookie header, passes
        cases = [
            (f'{COOKIE}="{token}"', True),
            (f'{COOKIE}=a\\b; {COOKIE}={token}', True),  # the first well-formed value counts
            (f"{COOKIE}=junk; {COOKIE}={token}", False),
            (f"{COOKIE.upper()}={token}", False),
            (f"x{COOKIE}={token}", False),
            (f"{many}; {COOKIE}={token}", True),
            (f"{COOKIE}={'a' * 900000}", False),
            (f"{COOKIE}={token}{'%00'}", False),
            (f'{COOKIE}=""{token}""', False),
            (";;;==;=", False),
        ]
        for header, passes in cases:
            with self.subTest(header[:60]):
                if passes:
                    self.assert_passed(header)
                else:
                    self.assert_challenged(header)
        # Two Cookie fields: the pass is found in the second.
        before = len(self.upstream.requests)
        data = (f"GET /page HTTP/1.1\r\nHost: x\r\nUser-Agent: {BROWSER_UA}\r\nCookie: a=b\r\n"
                f"Cookie: {COOKIE}={token}\r\nConnection: close\r\n\r\n").encode()
        responses, _ = exchange(self.g.port, data)
        self.assertEqual(responses[0].body, b"hello from upstream\n")
        self.assertEqual(self.forwarded_paths(before), ["/page"])
        self.assert_alive()

    def test_gate_headers_cannot_be_spoofed(self):
        token = self.earn()
        spoof = (b"X-Quorvin-Rule: bot/googlebot\r\nx-quorvin-action: ALLOW\r\n"
                 b"X-QUORVIN-STATUS: PASS-FULL\r\nX-Quorvin-Status: PASS-BRIEF\r\n")
        # user agent, cookie, expected rule, action, statuses
        cases = [
            ("curl/8.0", "", "default/allow", "ALLOW", []),
            (BROWSER_UA, f"Cookie: {COOKIE}={token}\r\n", "bot/generic-browser", "CHALLENGE",
             [["PASS-BRIEF"], ["PASS-FULL"]]),
        ]
        for ua, cookie, rule, action, statuses in cases:
            with self.subTest(ua):
                before = len(self.upstream.requests)
                data = (f"GET /spoof HTTP/1.1\r\nHost: x\r\nUser-Agent: {ua}\r\n{cookie}".encode()
                        + spoof + b"Connection: close\r\n\r\n")
                responses, _ = exchange(self.g.port, data)
                self.assertEqual(responses[0].status, 200)
                sent = self.upstream.requests[before]["headers"]
                self.assertEqual(sent.get_all("X-Quorvin-Rule"), [rule])
                self.assertEqual(sent.get_all("X-Quorvin-Action"), [action])
                got = sent.get_all("X-Quorvin-Status") or []
                self.assertIn(got, statuses or [[]])
        # Without a pass, a spoofed status does not open the gate.
        before = len(self.upstream.requests)
        data = (f"GET /spoof HTTP/1.1\r\nHost: x\r\nUser-Agent: {BROWSER_UA}\r\n".encode() + spoof
                + b"Connection: close\r\n\r\n")
        responses, _ = exchange(self.g.port, data)
        self.assertIn(b"<html", responses[0].body.lower())
        self.assertEqual(self.forwarded_paths(before), [])

    def test_redir_never_leaves_the_site(self):
        # redir as decoded from the query (sent escaped, so "//" is %2F%2F on the wire), Location
        cases = [
            ("//evil.example", "/"),
            ("//evil.example/x?y#z", "/x?y#z"),
            ("\\\\evil.example", "/evil.example"),
            ("https://evil.example", "/"),
            ("https://evil.example/p?q=1#f", "/p?q=1#f"),
            ("/\\evil.example", "/evil.example"),
            ("/\\/evil.example/", "/evil.example/"),
            ("http:/\\/\\evil.example", "/evil.example"),
            ("%2F%2Fevil.example", "/%2F%2Fevil.example"),
            ("/%5Cevil.example", "/%5Cevil.example"),
            ("\t//evil.example", "/%09//evil.example"),
            ("/\t/evil.example", "/%09/evil.example"),
            ("\r\nSet-Cookie: x=1", "/%20x=1"),  # read as a scheme, and dropped
            ("javascript:alert(1)", "/alert(1)"),
            ("https:evil.example", "/evil.example"),
            ("", "/"),
        ]
        for redir, location in cases:
            with self.subTest(redir):
                status, headers, _ = self.answer(redir)
                self.assertEqual(status, 302)
                self.assertEqual(headers["Location"], location)
                self.assertNotIn(headers["Location"][1:2], ("/", "\\"))
        self.assert_alive()

    def test_failed_answers_are_counted_and_refused(self):
        h = {"User-Agent": BROWSER_UA}
        # query, status
        cases = [
            ("nonce=1&elapsedTime=1&response=" + "0" * 64, 403),
            ("nonce=1&elapsedTime=1&response=" + "0" * 640, 403),
            ("nonce=99999999999999999999&elapsedTime=1&response=x", 500),
            ("nonce=1&elapsedTime=1e999&response=x", 500),
            ("nonce=%00&elapsedTime=1", 500),
            ("nonce=" + "9" * 100000 + "&elapsedTime=1", 500),
        ]
        for query, status in cases:
            with self.subTest(query[:50]):
                got, headers, _ = self.g.request(f"{API}/pass-challenge?{query}", headers=h)
                self.assertEqual(got, status)
                self.assertIn("Max-Age=0", headers["Set-Cookie"])
        self.assertEqual(metric_value(self.g.metrics(), "quorvin_failed_validations"), 2)
        self.assert_alive()


if __name__ == "__main__":
    unittest.main()
