"""The gate beside a front proxy: the real nginx (auth_request) and Caddy (forward_auth) from Debian,
configured with the files of deploy/, in front of a recording upstream that the gate never
proxies to. The proxy forwards; the gate only answers its checks.
"""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import BROWSER_UA, GateTest, free_port, metric_value, wait_port

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "../.."))
DEPLOY = os.path.join(ROOT, "deploy")
BROWSER_TESTS = os.path.join(ROOT, "tests/browser")

POLICY = {"dnsbl": False, "bots": [
    {"name": "admin", "path_regex": "^/admin", "action": "DENY"},
    {"name": "browser", "user_agent_regex": "Mozilla", "action": "CHALLENGE"}]}
CURL = "curl/8.0"


def read(*parts):
    with open(os.path.join(DEPLOY, *parts)) as f:
        return f.read()


def on_ports(text, gate, upstream):
    """A deploy file with the gate's and the application's example addresses replaced."""
    return text.replace("127.0.0.1:8923", f"127.0.0.1:{gate}").replace(
        "127.0.0.1:3000", f"127.0.0.1:{upstream}")


class FrontProxy:
    """The cases every front proxy must pass; each subclass starts one in front of self.g."""

    def setUp(self):
        super().setUp()
        self.g = self.gate(policy=POLICY, env={"QUORVIN_FORWARD_AUTH": "true"})
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.port = free_port()
        self.start()

    def run_proxy(self, argv, env=None):
        with open(os.path.join(self.dir, "proxy.log"), "wb") as log:
            proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, env=env, cwd=self.dir)

        def stop():
            proc.kill()
            proc.wait()
        self.addCleanup(stop)
        wait_port(self.port, proc)

    def get(self, path, ua=CURL, method="GET", headers=None):
        return self.g.request(path, method=method, port=self.port,
                              headers={"User-Agent": ua, **(headers or {})})

    def upstream_paths(self):
        return [r["path"] for r in self.upstream.requests]

    def test_allowed_request_reaches_the_upstream_with_the_decision_only(self):
        forged = {"X-Quorvin-Rule": "bot/forged", "X-Quorvin-Action": "ALLOW",
                  "X-Quorvin-Status": "PASS-FULL"}
        status, _, body = self.get("/public?q=1", headers=forged)
        self.assertEqual((status, body), (200, b"hello from upstream\n"))
        self.assertEqual(self.upstream_paths(), ["/public?q=1"])
        seen = self.upstream.last["headers"]
        self.assertEqual(seen.get_all("X-Quorvin-Rule"), ["default/allow"])
        self.assertEqual(seen.get_all("X-Quorvin-Action"), ["ALLOW"])
        # An ALLOW decision carries no status: neither the client's nor a placeholder.
        self.assertIsNone(seen.get_all("X-Quorvin-Status"))

    def test_denied_request_gets_the_deny_page_and_never_reaches_the_upstream(self):
        for method in ("GET", "POST"):
            status, headers, body = self.get("/admin/users", method=method)
            self.assertEqual(status, 403, method)
            self.assertIn(b"Access Denied: error code ", body)
            self.assertIn("Max-Age=0", headers.get("Set-Cookie", ""))
        self.assertEqual(self.upstream.requests, [])
        self.assertEqual(metric_value(self.g.metrics(), "quorvin_policy_results",
                                      {"rule": "bot/admin", "action": "DENY"}), 2)
        denies = [r for r in self.g.records() if r.get("msg") == "explicit deny"]
        self.assertEqual(len(denies), 2)
        self.assertEqual(denies[0]["user_agent"], CURL)

    def test_challenged_request_without_a_pass_gets_the_challenge_page(self):
        status, headers, body = self.get("/page", ua=BROWSER_UA)
        self.assertEqual(status, 401)
        self.assertIn(b'id="spinner"', body)
        self.assertTrue(headers["Content-Type"].startswith("text/html"))
        self.assertEqual(self.upstream.requests, [])

    @unittest.skipUnless(shutil.which("chromium"), "chromium comes with scripts/deps-dev")
    def test_browser_earns_its_pass_through_the_front_proxy(self):
        env = {**os.environ, "QUORVIN_BROWSER_URL": f"http://127.0.0.1:{self.port}"}
        done = subprocess.run(["node", "--test", os.path.join(BROWSER_TESTS, "pass.test.mjs")],
                              env=env, capture_output=True, text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("# pass 1\n", done.stdout)
        landed = [r for r in self.upstream.requests
                  if r["path"] in ("/landing?from=browser", "/second")]
        self.assertEqual([r["path"] for r in landed], ["/landing?from=browser", "/second"])
        for r in landed:
            self.assertEqual(r["headers"]["X-Quorvin-Rule"], "bot/browser")
            self.assertEqual(r["headers"]["X-Quorvin-Action"], "CHALLENGE")
            self.assertIn(r["headers"]["X-Quorvin-Status"], ("PASS-BRIEF", "PASS-FULL"))
        # The gate's own paths never reach the upstream.
        self.assertFalse([p for p in self.upstream_paths() if p.startswith("/.vantral/")])


@unittest.skipUnless(shutil.which("nginx"), "nginx comes with scripts/deps-dev")
class Nginx(FrontProxy, GateTest):
    def start(self):
        snippets = os.path.join(self.dir, "snippets")
        os.mkdir(snippets)
        for name in os.listdir(os.path.join(DEPLOY, "nginx/snippets")):
            with open(os.path.join(snippets, name), "w") as f:
                f.write(on_ports(read("nginx/snippets", name), self.g.port, self.upstream.port))
        site = on_ports(read("nginx/forward-auth.conf"), self.g.port, self.upstream.port)
        site = site.replace("listen 80;", f"listen 127.0.0.1:{self.port};")
        with open(os.path.join(self.dir, "site.conf"), "w") as f:
            f.write(site)
        with open(os.path.join(self.dir, "nginx.conf"), "w") as f:
            f.write(f"""daemon off;
master_process off;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {self.dir}/b; proxy_temp_path {self.dir}/p;
  fastcgi_temp_path {self.dir}/f; uwsgi_temp_path {self.dir}/u; scgi_temp_path {self.dir}/s;
  include site.conf;
}}
""")
        self.run_proxy(["nginx", "-p", self.dir, "-c", os.path.join(self.dir, "nginx.conf")])


@unittest.skipUnless(shutil.which("caddy"), "caddy comes with scripts/deps-dev")
class Caddy(FrontProxy, GateTest):
    def caddyfile(self, text):
        site = on_ports(text, self.g.port, self.upstream.port)
        site = site.replace("example.org {", f"http://127.0.0.1:{self.port} {{")
        return "{\n\tadmin off\n}\n" + site

    def start(self, text=None):
        path = os.path.join(self.dir, "Caddyfile")
        with open(path, "w") as f:
            f.write(self.caddyfile(text or read("caddy/Caddyfile.forward-auth")))
        env = dict(os.environ, HOME=self.dir, XDG_DATA_HOME=self.dir, XDG_CONFIG_HOME=self.dir)
        self.run_proxy(["caddy", "run", "--config", path, "--adapter", "caddyfile"], env=env)

    def test_without_the_deletions_forged_and_placeholder_values_pass(self):
        # What the Caddyfile's extra lines are for: Debian's Caddy 2.6.2 keeps a client's field
        # that the gate's answer lacks, or writes the placeholder's text into it.
        plain = read("caddy/Caddyfile.forward-auth")
        plain = re.sub(r"\n\t\trequest_header -X-Quorvin-\w+", "", plain)
        plain = re.sub(r"\n\t\t@unset_status[^\n]*\n\t\trequest_header @unset_status[^\n]*", "",
                       plain)
        self.assertNotIn("request_header", plain)
        self.port = free_port()
        self.start(plain)
        self.get("/public", headers={"X-Quorvin-Status": "PASS-FULL"})
        self.assertNotIn(self.upstream.last["headers"].get("X-Quorvin-Status"), (None, ""))


if __name__ == "__main__":
    unittest.main()
