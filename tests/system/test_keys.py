"""The signing key file at start-up: refused with a clear message before anything listens, and
never shown afterwards, in the log, the pages or the diagnostic routes."""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

from harness import BIN, BROWSER_UA, GateTest, free_port
from keys import new_key, write_keys
from test_gate import API, COOKIE, set_cookies, solve


@unittest.skipUnless(shutil.which("openssl"), "openssl comes with scripts/deps-dev")
class KeyFile(GateTest):
    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def test_bad_files_end_the_start_with_status_1_and_name_the_file(self):
        path = os.path.join(self.dir, "keys.pem")
        rsa = subprocess.run(["openssl", "genpkey", "-algorithm", "rsa", "-pkeyopt",
                              "rsa_keygen_bits:1024"], capture_output=True, text=True).stdout
        cases = [
            ("missing", None, 0o600, "no such file or directory"),
            ("world-readable", new_key(), 0o644, "permissions 0644 are too open: others must "
             f"have no access and the group no write access (chmod 600 {path})"),
            ("rsa", rsa, 0o600, "line 1: an RSA key, not Ed25519"),
        ]
        for name, text, mode, reason in cases:
            with self.subTest(name):
                if os.path.exists(path):
                    os.remove(path)
                if text is not None:
                    write_keys(path, text, mode=mode)
                done = subprocess.run([BIN, f"-bind=:{free_port()}", f"-metrics-bind=:{free_port()}"],
                                      env={"PATH": "/usr/bin:/bin", "QUORVIN_SIGNING_KEY_FILE": path},
                                      capture_output=True, text=True, timeout=20)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "")  # ended before the rule block and the listeners
                [record] = [json.loads(l) for l in done.stderr.splitlines()]
                self.assertEqual(record["msg"],
                                 f"failed to read signing keys: key file {path}: {reason}")

    def test_check_reports_a_bad_key_file_beside_other_problems(self):
        path = write_keys(os.path.join(self.dir, "keys.pem"), new_key(), mode=0o644)
        env = {"PATH": "/usr/bin:/bin", "QUORVIN_SIGNING_KEY_FILE": path}
        done = subprocess.run([BIN, "-check", "-policy-fname=/nonexistent.json"], env=env,
                              capture_output=True, text=True, timeout=20)
        self.assertEqual(done.returncode, 1)
        lines = done.stderr.splitlines()
        self.assertIn(f"failed to read signing keys: key file {path}: permissions 0644 are too "
                      "open: others must have no access and the group no write access "
                      f"(chmod 600 {path})", lines)
        self.assertTrue(any("/nonexistent.json" in l for l in lines), lines)
        os.chmod(path, 0o600)
        done = subprocess.run([BIN, "-check"], env=env, capture_output=True, text=True, timeout=20)
        self.assertEqual((done.returncode, done.stdout), (0, "configuration ok\n"), done.stderr)

    def test_the_key_shows_nowhere(self):
        key = new_key()
        path = write_keys(os.path.join(self.dir, "keys.pem"), key)
        der = base64.b64decode("".join(key.strip().splitlines()[1:-1]))
        seed = der[-32:]
        secrets = {
            "pem body": key.strip().splitlines()[1],
            "seed hex": seed.hex(),
            "seed base64": base64.b64encode(seed).decode().rstrip("="),
            "seed base64url": base64.urlsafe_b64encode(seed).decode().rstrip("="),
            "fingerprint": hashlib.sha256(seed).hexdigest(),
        }
        g = self.gate("-difficulty=1", "-slog-level=DEBUG", env={"QUORVIN_SIGNING_KEY_FILE": path})
        seen = [g.stdout()]
        h = {"User-Agent": BROWSER_UA}
        for route in ("/", "/debug/vars", f"{API}/test-error?err=x"):
            seen.append(g.request(route, headers=h)[2].decode(errors="replace"))
        seen.append(g.request("/debug/vars", port=g.metrics_port)[2].decode(errors="replace"))
        seen.append(g.metrics())
        _, _, body = g.request(f"{API}/make-challenge", method="POST", headers=h)
        seen.append(body.decode())
        nonce, digest = solve(json.loads(body)["challenge"], 1)
        query = urllib.parse.urlencode({"response": digest, "nonce": nonce, "redir": "/",
                                        "elapsedTime": 5})
        _, resp, _ = g.request(f"{API}/pass-challenge?{query}", headers=h)
        cookie = set_cookies(resp)[0].split(";")[0].split("=", 1)[1]
        for _ in range(20):  # some of them fully re-checked
            g.request("/page", headers={**h, "Cookie": f"{COOKIE}={cookie}"})
        seen.append(g.stderr())
        text = "\n".join(seen)
        self.assertIn("signing keys read", text)  # the log was captured
        for name, secret in secrets.items():
            self.assertNotIn(secret, text, name)


if __name__ == "__main__":
    unittest.main()
