"""Paths that try to leave the static prefixes or slip past the route table."""
import unittest

from hostile import HostileTest
from rawhttp import exchange, get

PREFIX = "/.vantral/x/cmd/quorvin"


class Traversal(HostileTest):
    def test_dot_segments_redirect_to_the_cleaned_path_and_never_read_the_disk(self):
        # target, expected (status, Location)
        cases = [
            (f"{PREFIX}/../../../etc/passwd", (301, "/.vantral/etc/passwd")),
            (f"{PREFIX}/%2e%2e/%2e%2e/%2e%2e/etc/passwd", (301, "/.vantral/etc/passwd")),
            (f"{PREFIX}/static/..%2f..%2f..%2fetc%2fpasswd", (301, "/.vantral/x/etc/passwd")),
            (f"{PREFIX}/static//js/../../../../../etc/passwd?x=1", (301, "/.vantral/etc/passwd?x=1")),
            ("/.vantral/x/ornel/%2e%2e%2fcmd/quorvin/", (301, f"{PREFIX}/")),
            (f"{PREFIX}/..\\..\\etc\\passwd", (404, None)),
            (f"{PREFIX}/static/%00", (404, None)),
            (f"{PREFIX}/static/js/main.mjs%00.txt", (404, None)),
        ]
        before = len(self.upstream.requests)
        for target, expected in cases:
            with self.subTest(target):
                responses, _ = exchange(self.g.port, get(target))
                self.assertEqual((responses[0].status, responses[0].header("Location")), expected)
                self.assertNotIn(b"root:", responses[0].body)
        self.assertEqual(self.forwarded_paths(before), [])
        self.assert_alive()

    def test_encoded_slashes_and_dots(self):
        # An escaped "/" is a "/" once decoded: these reach the API, or the static tree's 404,
        # never the target.
        cases = [
            ("POST", f"{PREFIX}/api%2Fmake-challenge", 200),
            ("POST", f"{PREFIX}%2Fapi%2Fmake-challenge", 200),
            ("GET", f"{PREFIX}/api/%70ass-challenge", 500),  # pass-challenge without a nonce
            ("GET", f"{PREFIX}/api/make-challenge", 404),
            ("GET", f"{PREFIX}/static/%2e%2e%2f%2e%2e%2fapi/test-error?err=x", 301),
        ]
        before = len(self.upstream.requests)
        for method, target, status in cases:
            with self.subTest(target):
                data = f"{method} {target} HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n".encode()
                responses, _ = exchange(self.g.port, data)
                self.assertEqual(responses[0].status, status)
        self.assertEqual(self.forwarded_paths(before), [])
        self.assert_alive()

    def test_redirects_never_name_another_host(self):
        for target in ("//evil.example/x/..", "/.//evil.example", "/\\evil.example/./",
                       "///evil.example/%2e%2e/"):
            with self.subTest(target):
                responses, _ = exchange(self.g.port, get(target))
                location = responses[0].header("Location") or "/"
                self.assertTrue(location.startswith("/"), location)
                self.assertNotIn(location[1:2], ("/", "\\"), location)


if __name__ == "__main__":
    unittest.main()
