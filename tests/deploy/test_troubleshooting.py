"""The README's troubleshooting entries describe what the executable really does."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../system"))
from harness import BROWSER_UA, GateTest  # noqa: E402
from test_policies import rule_ids  # noqa: E402

HEADLESS = BROWSER_UA.replace("Chrome/", "HeadlessChrome/")


class Troubleshooting(GateTest):
    def test_target_without_scheme_starts_and_then_every_request_fails_with_502(self):
        g = self.gate(target=f"localhost:{self.upstream.port}")
        status, _, body = g.request("/page", headers={"User-Agent": "curl/8.5.0"})
        self.assertEqual((status, body), (502, b""))
        self.assertEqual(self.upstream.requests, [])
        self.assertTrue(any(r["msg"].startswith("http: proxy error: ") for r in g.records()))
        fixed = self.gate(target=f"http://localhost:{self.upstream.port}")
        self.assertEqual(fixed.request("/page", headers={"User-Agent": "curl/8.5.0"})[0], 200)

    def test_headless_browser_is_denied_with_the_code_printed_at_start(self):
        g = self.gate()
        _, _, body = g.request("/", headers={"User-Agent": HEADLESS})
        code = rule_ids(g.stdout())["headless-chrome"]
        self.assertIn(f"Access Denied: error code {code}.".encode(), body)


if __name__ == "__main__":
    unittest.main()
