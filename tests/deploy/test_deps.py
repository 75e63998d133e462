"""scripts/deps and scripts/deps-dev under a fake apt: what they install, and that they leave
every service and process of the machine alone."""
import os
import signal
import stat
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))

# Every command that could stop, disable or signal something records its call and succeeds.
RECORDED = ["apt-get", "dpkg-query", "npm", "systemctl", "service", "invoke-rc.d", "pkill",
            "killall", "kill", "sudo"]

# A process named nginx that reports every signal it receives.
SENTINEL = """
import signal, sys, time
def report(n, _):
    open(sys.argv[1], "a").write(f"{n}\\n")
for n in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1):
    signal.signal(n, report)
open(sys.argv[2], "w").close()
while True:
    time.sleep(0.05)
"""


class Deps(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.bin = os.path.join(self.tmp.name, "bin")
        self.log = os.path.join(self.tmp.name, "calls")
        os.mkdir(self.bin)
        for name in RECORDED:
            self.fake(name, f'echo "{name} $*" >> {self.log}\n')
        # Nothing is installed yet, so every package is missing.
        self.fake("dpkg-query", f'echo "dpkg-query $*" >> {self.log}\nexit 1\n')
        self.sentinel = self.start_sentinel()

    def fake(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def start_sentinel(self):
        # The interpreter under the name nginx, so that `pkill -x nginx` would find it.
        named = os.path.join(self.tmp.name, "nginx")
        os.symlink("/usr/bin/python3", named)
        self.signals = os.path.join(self.tmp.name, "signals")
        ready = os.path.join(self.tmp.name, "ready")
        proc = subprocess.Popen([named, "-c", SENTINEL, self.signals, ready])
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        while not os.path.exists(ready):
            self.assertIsNone(proc.poll())
            time.sleep(0.02)
        return proc

    def run_script(self, name):
        env = dict(os.environ, PATH=f"{self.bin}:/usr/bin:/bin")
        done = subprocess.run([os.path.join(ROOT, "scripts", name)], env=env,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.log) as f:
            return [line.split() for line in f]

    def installed(self, calls):
        return {word for call in calls if call[:2] == ["apt-get", "install"]
                for word in call[2:] if not word.startswith("-")}

    def assert_nothing_touched(self, calls):
        commands = {call[0] for call in calls}
        self.assertEqual(commands - {"dpkg-query", "apt-get", "npm"}, set(), calls)
        time.sleep(0.2)  # a signal sent at the very end has reached the sentinel by now
        self.assertIsNone(self.sentinel.poll())
        self.assertFalse(os.path.exists(self.signals), "the nginx process was signalled")

    def test_build_set_has_the_libraries_and_no_test_tools(self):
        calls = self.run_script("deps")
        self.assert_nothing_touched(calls)
        packages = self.installed(calls)
        self.assertTrue({"cmake", "libboost1.81-dev", "libre2-dev", "prometheus-cpp-dev"} <= packages)
        for tool in ("nginx-light", "prometheus", "chromium", "haproxy", "caddy", "libgtest-dev"):
            self.assertNotIn(tool, packages)

    def test_dev_set_adds_the_test_tools_and_still_stops_nothing(self):
        calls = self.run_script("deps-dev")
        self.assert_nothing_touched(calls)
        packages = self.installed(calls)
        self.assertTrue({"cmake", "libre2-dev", "nginx-light", "prometheus", "libgtest-dev",
                         "chromium"} <= packages)

    def test_present_packages_are_only_checked(self):
        self.fake("dpkg-query", f'echo "dpkg-query $*" >> {self.log}\necho "install ok installed"\n')
        calls = self.run_script("deps-dev")
        self.assertEqual([c for c in calls if c[0] == "apt-get"], [])
        self.assert_nothing_touched(calls)


if __name__ == "__main__":
    unittest.main()
