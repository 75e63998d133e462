"""Three replicas behind a real HAProxy, round-robin without stickiness, sharing one key file:
a pass or a challenge from one replica is good on all, across restarts and a key rotation."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from harness import BROWSER_UA, Gate, GateTest, free_port, wait_port
from keys import kid, new_key, write_keys
from test_gate import API, COOKIE, set_cookies, solve

DEPLOY = os.path.join(os.path.dirname(__file__), "../../deploy")
BROWSER_SCRIPT = os.path.join(os.path.dirname(__file__), "replicas_browser.mjs")
REPLICAS = {"gate1", "gate2", "gate3"}


class HAProxy:
    """The shipped example configuration on free ports, checking every 100 ms, logging to its
    own file; each answer names the replica that served it."""

    def __init__(self, gates, workdir):
        with open(os.path.join(DEPLOY, "haproxy/replicas.cfg")) as f:
            cfg = f.read()
        self.port = free_port()
        cfg = cfg.replace("log /dev/log local0", "log stdout format raw local0")
        cfg = cfg.replace("maxconn 20000", "maxconn 1000")  # within a test's file limit
        cfg = cfg.replace("bind :80", f"bind 127.0.0.1:{self.port}").replace("inter 2s", "inter 100ms")
        # Without a check time-out HAProxy waits `inter` for an answer: 100 ms, which a loaded
        # machine misses twice in a row now and then, and the replica counts as down.
        cfg = cfg.replace("timeout server 60s\n", "timeout server 60s\n    timeout check 5s\n")
        cfg = cfg.replace("balance roundrobin\n",
                          "balance roundrobin\n    http-response set-header X-Replica %[srv_name]\n")
        for n, g in enumerate(gates, 1):
            cfg = cfg.replace(f"127.0.0.1:892{n} check port 909{n}",
                              f"127.0.0.1:{g.port} check port {g.metrics_port}")
        path = os.path.join(workdir, "haproxy.cfg")
        with open(path, "w") as f:
            f.write(cfg)
        self.log = open(os.path.join(workdir, "haproxy.log"), "wb")
        self.proc = subprocess.Popen(["haproxy", "-db", "-f", path], stdout=self.log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        wait_port(self.port, self.proc)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.log.close()


def kid_of(token):
    header = token.split(".")[0]
    return json.loads(base64.urlsafe_b64decode(header + "=" * (-len(header) % 4))).get("kid")


@unittest.skipUnless(shutil.which("haproxy") and shutil.which("openssl"),
                     "haproxy and openssl come with scripts/deps-dev")
class Replicas(GateTest):
    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.key_file = os.path.join(self.dir, "signing-keys.pem")

    def replicas(self, shared=True):
        env = {"QUORVIN_SIGNING_KEY_FILE": self.key_file} if shared else {}
        self.gates = [self.gate("-difficulty=2", env=env) for _ in range(3)]
        self.lb = HAProxy(self.gates, self.dir)
        self.addCleanup(self.lb.close)

    def restart(self, n):
        """Replica n ended and started again on its ports; returns once HAProxy, which may have
        taken it out meanwhile, sends it requests again."""
        old = self.gates[n]
        old.close()
        self.gates[n] = self.gate("-difficulty=2", env={"QUORVIN_SIGNING_KEY_FILE": self.key_file},
                                  port=old.port, metrics_port=old.metrics_port)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            _, headers, _ = self.gates[n].request("/", headers={"User-Agent": "curl/8.0"},
                                                  port=self.lb.port)
            if headers["X-Replica"] == f"gate{n + 1}":
                return
            time.sleep(0.02)
        self.fail(f"HAProxy did not take gate{n + 1} back")

    def request(self, path, cookie=None, method="GET"):
        headers = {"User-Agent": BROWSER_UA}
        if cookie:
            headers["Cookie"] = f"{COOKIE}={cookie}"
        return self.gates[0].request(path, method=method, headers=headers, port=self.lb.port)

    def earn_pass(self):
        """The challenge fetched from one replica, the answer sent to another."""
        status, headers, body = self.request(f"{API}/make-challenge", method="POST")
        self.assertEqual(status, 200)
        asked = headers["X-Replica"]
        answer = json.loads(body)
        nonce, digest = solve(answer["challenge"], answer["difficulty"])
        query = urllib.parse.urlencode({"response": digest, "nonce": nonce, "redir": "/",
                                        "elapsedTime": 5})
        status, headers, body = self.request(f"{API}/pass-challenge?{query}")
        self.assertEqual(status, 302, body)
        self.assertNotEqual(headers["X-Replica"], asked)
        return set_cookies(headers)[0].split(";")[0].split("=", 1)[1]

    def assert_accepted(self, cookie, times=30):
        """`times` requests in a row forwarded; returns the pass statuses the target was told."""
        served, statuses = set(), []
        for i in range(times):
            before = len(self.upstream.requests)
            status, headers, body = self.request(f"/page/{i}", cookie)
            self.assertEqual((status, body), (200, b"hello from upstream\n"), f"request {i}")
            self.assertEqual(len(self.upstream.requests), before + 1)
            statuses.append(self.upstream.last["headers"]["X-Quorvin-Status"])
            served.add(headers["X-Replica"])
        self.assertEqual(served, REPLICAS)
        return statuses

    def assert_fully_rechecked(self, cookie):
        """Requests until at least one went through the full re-check of the pass (one in nine
        does); every one of them forwarded."""
        for _ in range(20):
            if "PASS-FULL" in self.assert_accepted(cookie, times=15):
                return
        self.fail("no request of 300 was fully re-checked")

    def test_a_pass_from_one_replica_is_good_on_all_and_after_a_restart(self):
        key = new_key()
        write_keys(self.key_file, key)
        self.replicas()
        cookie = self.earn_pass()
        self.assertEqual(kid_of(cookie), kid(key))
        self.assert_accepted(cookie)

        self.restart(1)
        self.assert_accepted(cookie)

    def test_after_a_rotation_old_passes_still_work_and_new_ones_carry_the_new_kid(self):
        old, new = new_key(), new_key()
        write_keys(self.key_file, old)
        self.replicas()
        old_pass = self.earn_pass()

        write_keys(self.key_file, new, old)
        for n in range(3):
            self.restart(n)
            self.assert_accepted(old_pass, times=6)
        self.assert_fully_rechecked(old_pass)

        new_pass = self.earn_pass()
        self.assertEqual(kid_of(new_pass), kid(new))
        self.assert_accepted(new_pass)

    def test_without_a_shared_key_file_passes_and_challenges_do_not_cross(self):
        self.replicas(shared=False)
        status, _, body = self.request(f"{API}/make-challenge", method="POST")
        answer = json.loads(body)
        nonce, digest = solve(answer["challenge"], answer["difficulty"])
        query = urllib.parse.urlencode({"response": digest, "nonce": nonce, "redir": "/",
                                        "elapsedTime": 5})
        status, _, _ = self.request(f"{API}/pass-challenge?{query}")
        self.assertEqual(status, 403)  # answered to another replica, whose challenge differs

        # A pass earned from the first replica directly is refused by the two others.
        first = self.gates[0]
        headers = {"User-Agent": BROWSER_UA}
        _, _, body = first.request(f"{API}/make-challenge", method="POST", headers=headers)
        nonce, digest = solve(json.loads(body)["challenge"], 2)
        query = urllib.parse.urlencode({"response": digest, "nonce": nonce, "redir": "/",
                                        "elapsedTime": 5})
        _, resp, _ = first.request(f"{API}/pass-challenge?{query}", headers=headers)
        cookie = set_cookies(resp)[0].split(";")[0].split("=", 1)[1]
        headers["Cookie"] = f"{COOKIE}={cookie}"
        self.assertEqual(first.request("/page", headers=headers)[2], b"hello from upstream\n")
        for other in self.gates[1:]:
            status, resp, body = other.request("/page", headers=headers)
            self.assertNotEqual(body, b"hello from upstream\n")
            self.assertTrue(any(c.startswith(f"{COOKIE}=;") for c in set_cookies(resp)))

    @unittest.skipUnless(shutil.which("chromium"), "chromium comes with scripts/deps-dev")
    def test_a_browser_earns_its_pass_through_the_balancer_and_every_replica_serves_it(self):
        write_keys(self.key_file, new_key())
        self.replicas()
        env = {**os.environ, "QUORVIN_BROWSER_URL": f"http://127.0.0.1:{self.lb.port}"}
        done = subprocess.run(["node", "--test", BROWSER_SCRIPT], env=env, capture_output=True,
                              text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("# pass 1\n", done.stdout)
        pages = [r for r in self.upstream.requests if r["path"].startswith("/page/")]
        self.assertEqual(sorted(r["path"] for r in pages), sorted(f"/page/{i}" for i in range(10)))
        for r in pages:
            self.assertIn(r["headers"]["X-Quorvin-Status"], ("PASS-BRIEF", "PASS-FULL"))


if __name__ == "__main__":
    unittest.main()
