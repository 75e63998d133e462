"""Start-up of the executable: the rule block, the listening record, failures and exit statuses."""
import json
import re
import socket
import subprocess
import tempfile
import time
import unittest

from harness import BIN, BROWSER_UA, Gate, GateTest, Upstream, free_port, refuses


def run(*args, env=None, timeout=20):
    return subprocess.run([BIN, *args], capture_output=True, text=True, timeout=timeout,
                          env=env or {"PATH": "/usr/bin:/bin"})


class RuleBlock(GateTest):
    def test_builtin_policy_lists_its_deny_rules_and_logs_listening(self):
        g = self.gate()
        lines = g.stdout().split("\n")
        self.assertEqual(lines[0], "Rule error IDs:")
        names = [re.fullmatch(r"\* (.+): ([0-9a-f]{64})", l).group(1) for l in lines[1:6]]
        self.assertEqual(names, ["amazonbot", "us-artificial-intelligence-scraper", "lightpanda",
                                 "headless-chrome", "headless-chromium"])
        self.assertEqual(lines[6:], ["", ""])  # the empty line, then the end of the output
        # The port accepts from the moment it listens, a moment before the record is written.
        deadline = time.time() + 5
        while not (listening := [r for r in g.records() if r["msg"] == "listening"]):
            self.assertLess(time.time(), deadline, "no listening record")
            time.sleep(0.02)
        self.assertEqual(len(listening), 1)
        self.assertEqual(list(listening[0])[4:],
                         ["url", "difficulty", "serveRobotsTXT", "target", "version"])
        self.assertEqual(listening[0]["url"], f"http://localhost:{g.port}")
        self.assertEqual(listening[0]["difficulty"], 4)
        self.assertIs(listening[0]["serveRobotsTXT"], False)
        self.assertEqual(listening[0]["version"], "devel")

    def test_policy_without_deny_rules_prints_heading_and_empty_line(self):
        g = self.gate(policy={"bots": [{"name": "all", "user_agent_regex": "", "action": "ALLOW"}]})
        self.assertEqual(g.stdout(), "Rule error IDs:\n\n")

    def test_forwards_with_rule_and_action_headers(self):
        g = self.gate()
        status, _, body = g.request("/page?q=1", headers={"User-Agent": "curl/8.0",
                                                           "X-Quorvin-Rule": "forged"})
        self.assertEqual((status, body), (200, b"hello from upstream\n"))
        seen = self.upstream.last
        self.assertEqual(seen["path"], "/page?q=1")
        self.assertEqual(seen["headers"].get_all("X-Quorvin-Rule"), ["default/allow"])
        self.assertEqual(seen["headers"].get_all("X-Quorvin-Action"), ["ALLOW"])


class Failures(unittest.TestCase):
    def busy_port(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 0)
        s.bind(("", 0))
        s.listen()
        self.addCleanup(s.close)
        return s.getsockname()[1]

    def test_busy_port_prints_rules_then_ends_with_status_1(self):
        port = self.busy_port()
        r = run(f"-bind=:{port}", f"-metrics-bind=:{free_port()}")
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stdout.startswith("Rule error IDs:\n"))
        self.assertIn("address already in use", r.stderr)

    def test_fatal_errors_are_logged_at_error_naming_their_source(self):
        port = self.busy_port()
        r = run(f"-bind=:{port}", "-metrics-bind=", "-slog-level=ERROR")
        self.assertEqual(r.returncode, 1)
        [record] = [json.loads(line) for line in r.stderr.splitlines()]
        self.assertEqual(record["level"], "ERROR")
        self.assertIn("address already in use", record["msg"])
        self.assertEqual(record["source"]["file"], "cmd/quorvin/main.cpp")
        self.assertRegex(record["source"]["function"], r"^quorvin::(\{anonymous\}::)?\w+$")
        self.assertEqual(run(f"-bind=:{port}", "-metrics-bind=", "-slog-level=ERROR+1").stderr, "")

    def test_busy_metrics_port_ends_the_process(self):
        port = self.busy_port()
        r = run(f"-bind=:{free_port()}", f"-metrics-bind=:{port}")
        self.assertEqual(r.returncode, 1)
        self.assertIn("address already in use", r.stderr)

    def test_bad_environment_value_ends_before_the_command_line(self):
        r = run("-difficulty=3", env={"DIFFICULTY": "abc"})
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, r'^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed to set flag "difficulty" with value "abc"\n$')

    def test_difficulty_outside_0_to_64_ends_the_start(self):
        for args, env in ((["-difficulty=4294967297"], {}), ([], {"DIFFICULTY": "65"}), (["-difficulty=-1"], {})):
            with self.subTest(args=args, env=env):
                r = run(*args, env=env)
                self.assertEqual(r.returncode, 1)
                value = (args[0].split("=")[1] if args else env["DIFFICULTY"])
                self.assertRegex(r.stderr, rf'^\d{{4}}/\d\d/\d\d \d\d:\d\d:\d\d invalid difficulty {value}: '
                                           r'it must be between 0 and 64\n$')

    def test_command_line_errors_and_help(self):
        self.assertEqual(run("-nope").returncode, 2)
        self.assertIn("flag provided but not defined: -nope", run("-nope").stderr)
        help_run = run("-help")
        self.assertEqual(help_run.returncode, 0)
        self.assertIn("-metrics-bind", help_run.stderr)

    def test_bad_policies_end_with_their_message(self):
        cases = [
            ('{"bots": []}', "config is not valid:\nconfig: must define at least one (1) bot rule"),
            ("", "can't parse policy config JSON "),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                g = Gate(policy=text, wait=False)
                self.addCleanup(g.close)
                self.assertEqual(g.wait(), 1)
                self.assertIn(message.replace("\n", "\\n"), g.stderr())
                self.assertEqual(g.stdout(), "")

    def test_missing_policy_file_and_bad_target(self):
        r = run("-policy-fname=/nonexistent/policy.json", "-metrics-bind=")
        self.assertEqual(r.returncode, 1)
        self.assertIn("can't parse policy file /nonexistent/policy.json", r.stderr)
        r = run("-target=127.0.0.1:3923", "-metrics-bind=")
        self.assertEqual(r.returncode, 1)
        self.assertIn("failed to parse target URL: ", r.stderr)


class Commands(unittest.TestCase):
    def test_version_prints_the_version(self):
        for arg in ("-version", "--version"):
            r = run(arg)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertRegex(r.stdout, r"^quorvin \S+\n$")
        # A word of the command line only: VERSION in the environment selects nothing.
        r = run("-check", env={"PATH": "/usr/bin:/bin", "VERSION": "1.2.3", "CHECK": "yes"})
        self.assertEqual((r.returncode, r.stdout), (0, "configuration ok\n"))

    def test_check_reports_every_problem_and_opens_no_listener(self):
        port = free_port()
        r = run("-check", f"-bind=:{port}", "-difficulty=9", "-slog-level=verbose",
                "-metrics-bind=localhost", "-policy-fname=/nonexistent/policy.json",
                env={"PATH": "/usr/bin:/bin", "QUORVIN_DRAIN_SECONDS": "soon"})
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        problems = r.stderr.splitlines()
        for expected in ("-slog-level: ", "-difficulty 9: must be 0 to 8",
                         '-metrics-bind "localhost": missing port',
                         'invalid QUORVIN_DRAIN_SECONDS "soon"',
                         "can't parse policy file /nonexistent/policy.json"):
            self.assertEqual(sum(p.startswith(expected) for p in problems), 1, (expected, problems))
        self.assertEqual(len(problems), 5, problems)
        self.assertTrue(refuses(port))

    def test_check_of_a_good_configuration_and_of_a_bad_policy(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as policy:
            policy.write('{"bots": []}')
            policy.flush()
            r = run("-check", f"-policy-fname={policy.name}")
            self.assertEqual(r.returncode, 1)
            self.assertIn("must define at least one (1) bot rule", r.stderr)
        r = run("-check", "-difficulty=8", "-bind=127.0.0.1:http")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "configuration ok\n", ""))


class Health(unittest.TestCase):
    def test_health_check_against_nothing_and_a_running_instance(self):
        r = run("-healthcheck", f"-metrics-bind=:{free_port()}")
        self.assertEqual(r.returncode, 1)
        self.assertIn("failed to fetch metrics: ", r.stderr)

        g = Gate()
        self.addCleanup(g.close)
        r = run("-healthcheck", f"-metrics-bind=:{g.metrics_port}")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))

    def test_health_check_at_an_address_with_a_host_part(self):
        g = Gate()
        self.addCleanup(g.close)
        for address in (f"127.0.0.1:{g.metrics_port}", f"0.0.0.0:{g.metrics_port}"):
            with self.subTest(address=address):
                r = run("-healthcheck", f"-metrics-bind={address}")
                self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_another_program_answering_200_is_not_healthy(self):
        foreign = Upstream()  # answers 200 with its own body to every request
        self.addCleanup(foreign.close)
        r = run("-healthcheck", f"-metrics-bind=:{foreign.port}")
        self.assertEqual(r.returncode, 1)
        self.assertIn("no quorvin_ metrics at http://localhost:", r.stderr)
        self.assertEqual(foreign.last["path"], "/metrics")

    def test_a_listener_that_never_answers_fails_within_the_time_limit(self):
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen()  # connections wait in the backlog, never read
            started = time.monotonic()
            r = run("-healthcheck", f"-metrics-bind=127.0.0.1:{silent.getsockname()[1]}")
            elapsed = time.monotonic() - started
        self.assertEqual(r.returncode, 1)
        self.assertIn("timed out after 5000ms", r.stderr)
        self.assertLess(elapsed, 15)

if __name__ == "__main__":
    unittest.main()
