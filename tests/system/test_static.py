"""Static trees and robots routes through the real listener."""
import unittest

from harness import GateTest

PREFIX = "/.vantral/x/cmd/quorvin"


class Static(GateTest):
    def test_robots_routes_follow_the_option(self):
        on = self.gate("-serve-robots-txt")
        bodies = [on.request(p)[2] for p in ("/robots.txt", "/.well-known/robots.txt",
                                               f"{PREFIX}/static/robots.txt")]
        self.assertEqual(len(bodies[0]), 1117)
        self.assertEqual(bodies[0], bodies[1])
        self.assertEqual(bodies[0], bodies[2])
        self.assertEqual(self.upstream.requests, [])

        off = self.gate()
        status, _, _ = off.request("/robots.txt", headers={"User-Agent": "curl/8.0"})
        self.assertEqual(status, 200)
        self.assertEqual(self.upstream.last["path"], "/robots.txt")

    def test_api_paths_with_other_methods_fall_to_the_static_tree(self):
        g = self.gate()
        for method, path in (("GET", "make-challenge"), ("POST", "pass-challenge")):
            status, _, body = g.request(f"{PREFIX}/api/{path}", method=method)
            self.assertEqual((status, body), (404, b"404 page not found\n"))
        status, headers, _ = g.request(PREFIX)
        self.assertEqual((status, headers["Location"]), (301, f"{PREFIX}/"))
        status, _, body = g.request(f"{PREFIX}/api/pass-challenge", method="HEAD")
        self.assertEqual((status, body), (500, b""))  # reaches the handler: missing nonce

    def test_script_is_served_plain_whatever_the_encoding(self):
        g = self.gate()
        status, headers, body = g.request(f"{PREFIX}/static/js/main.mjs",
                                          headers={"Accept-Encoding": "gzip, br"})
        self.assertEqual(status, 200)
        self.assertIsNone(headers["Content-Encoding"])
        self.assertEqual(headers["Content-Type"], "text/javascript; charset=utf-8")
        self.assertIn(b"sourceMappingURL=main.mjs.map", body)
        self.assertIsNone(headers["Cache-Control"])  # development build


if __name__ == "__main__":
    unittest.main()
