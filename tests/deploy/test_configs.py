"""The deployment files pass their own tools' checks, and name exactly the executable's options.

Each check is skipped, saying so, when its tool is not installed (scripts/deps-dev installs them all).
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "../.."))
DEPLOY = os.path.join(ROOT, "deploy")
BIN = os.environ.get("QUORVIN_BIN", os.path.join(ROOT, "build/quorvin"))


def needs(tool):
    return unittest.skipUnless(shutil.which(tool), f"{tool} is not installed")


def run(*argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=60, **kwargs)


class Workdir(unittest.TestCase):
    """A temporary directory with a self-signed certificate, for the examples that name one."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def certificate(self):
        """Paths of a certificate, its key, and both in one PEM file."""
        cert, key, both = self.path("cert.pem"), self.path("key.pem"), self.path("both.pem")
        made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                   "-subj", "/CN=example.org", "-keyout", key, "-out", cert)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(both, "w") as out:
            out.write(open(cert).read() + open(key).read())
        return cert, key, both


def read(*parts):
    with open(os.path.join(DEPLOY, *parts)) as f:
        return f.read()


@needs("nginx")
class Nginx(Workdir):
    def nginx_t(self, conf):
        checked = run("nginx", "-t", "-p", self.dir, "-c", conf)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn("test is successful", checked.stderr)

    def test_quickstart_configuration(self):
        self.nginx_t(os.path.join(DEPLOY, "nginx/quickstart.conf"))

    def test_site_with_tls(self):
        cert, key, _ = self.certificate()
        site = read("nginx/quorvin.conf")
        site = site.replace("/etc/letsencrypt/live/example.org/fullchain.pem", cert)
        site = site.replace("/etc/letsencrypt/live/example.org/privkey.pem", key)
        self.write("site.conf", site)
        # The site's includes resolve beside the main file, as they do under /etc/nginx.
        os.symlink(os.path.join(DEPLOY, "nginx/snippets"), self.path("snippets"))
        main = self.write("nginx.conf", "pid nginx.pid;\nerror_log error.log;\nevents {}\n"
                                        "http {\n    include site.conf;\n}\n")
        self.nginx_t(main)


@needs("haproxy")
class HAProxy(Workdir):
    def test_front_end_with_tls(self):
        _, _, both = self.certificate()
        cfg = self.write("haproxy.cfg",
                         read("haproxy/haproxy.cfg").replace("/etc/haproxy/certs/example.org.pem", both))
        checked = run("haproxy", "-c", "-f", cfg)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotIn("WARNING", checked.stdout + checked.stderr)


@needs("caddy")
class Caddy(Workdir):
    def test_site(self):
        env = dict(os.environ, HOME=self.dir, XDG_DATA_HOME=self.dir, XDG_CONFIG_HOME=self.dir)
        checked = run("caddy", "validate", "--config", os.path.join(DEPLOY, "caddy/Caddyfile"),
                      "--adapter", "caddyfile", env=env)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn("Valid configuration", checked.stdout + checked.stderr)


@needs("systemd-analyze")
class Unit(Workdir):
    def setUp(self):
        super().setUp()
        if not os.access(BIN, os.X_OK):
            self.skipTest(f"no executable at {BIN}")
        # The unit names the installed path; point it at this build's executable.
        self.unit = self.write("quorvin.service", read("quorvin.service").replace(
            "ExecStart=/usr/bin/quorvin", f"ExecStart={os.path.abspath(BIN)}"))

    def test_verifies_without_remarks(self):
        checked = run("systemd-analyze", "verify", self.unit)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))

    def test_sandbox_exposure_stays_low(self):
        # systemd's own score of the sandbox, shown as 0.0 (tight) to 10.0 (none) and compared
        # in tenths; the unit scores 1.2.
        checked = run("systemd-analyze", "security", "--offline=true", "--threshold=20", self.unit)
        self.assertEqual(checked.returncode, 0, checked.stdout[-600:])


QUORVIN_VARIABLES = {"QUORVIN_DNS_SERVERS", "QUORVIN_DRAIN_SECONDS", "QUORVIN_SIGNING_KEY_FILE"}


class OptionsAreDocumented(unittest.TestCase):
    """The environment file and the README name every option of the executable, and no other."""

    def setUp(self):
        if not os.access(BIN, os.X_OK):
            self.skipTest(f"no executable at {BIN}")
        usage = run(BIN, "-h").stderr
        flags = re.findall(r"^  -([a-z-]+)", usage, re.M)
        self.assertGreater(len(flags), 0, usage)
        self.variables = {f.replace("-", "_").upper() for f in flags} | QUORVIN_VARIABLES
        self.flags = set(flags)

    def test_environment_file(self):
        named = set(re.findall(r"^#?([A-Z_]+)=", read("quorvin.env"), re.M))
        self.assertEqual(named, self.variables)

    def test_readme_options_tables(self):
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        rows = re.findall(r"^\| `-([a-z-]+)` \| `([A-Z_]+)` \|", readme, re.M)
        self.assertEqual({flag for flag, _ in rows}, self.flags)
        self.assertEqual({var for _, var in rows} | QUORVIN_VARIABLES, self.variables)
        for var in QUORVIN_VARIABLES:
            self.assertIn(f"| `{var}` |", readme)


if __name__ == "__main__":
    unittest.main()
