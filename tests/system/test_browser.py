"""A real browser against the real executable: challenged, solved, passed, forwarded."""
import os
import shutil
import subprocess
import unittest

from harness import GateTest, metric_value

BROWSER_TESTS = os.path.join(os.path.dirname(__file__), "../browser")


@unittest.skipUnless(shutil.which("chromium"), "chromium comes with scripts/deps-dev")
class Browser(GateTest):
    def run_node(self, suite, gate, passes):
        env = {**os.environ, "QUORVIN_BROWSER_URL": f"http://127.0.0.1:{gate.port}"}
        done = subprocess.run(["node", "--test", os.path.join(BROWSER_TESTS, suite)], env=env,
                              capture_output=True, text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(f"# pass {passes}\n", done.stdout)
        self.assertIn("# fail 0\n", done.stdout)

    def test_browser_passes_and_the_target_learns_the_decision(self):
        g = self.gate("-difficulty=3")
        self.run_node("pass.test.mjs", g, passes=1)
        landed = [r for r in self.upstream.requests if r["path"] in ("/landing?from=browser", "/second")]
        self.assertEqual([r["path"] for r in landed], ["/landing?from=browser", "/second"])
        for r in landed:
            self.assertEqual(r["headers"]["X-Quorvin-Rule"], "bot/generic-browser")
            self.assertEqual(r["headers"]["X-Quorvin-Action"], "CHALLENGE")
            self.assertIn(r["headers"]["X-Quorvin-Status"], ("PASS-BRIEF", "PASS-FULL"))
        metrics = g.metrics()
        self.assertEqual(metric_value(metrics, "quorvin_challenges_issued"), 1)
        self.assertEqual(metric_value(metrics, "quorvin_challenges_validated"), 1)
        self.assertEqual(metric_value(metrics, "quorvin_time_taken_count"), 1)
        self.assertGreaterEqual(metric_value(metrics, "quorvin_policy_results",
                                             {"rule": "bot/generic-browser", "action": "CHALLENGE"}), 3)

    def test_solver_suite_against_the_gate(self):
        # The page solves with each engine and the gate accepts every answer; the cases that
        # need the stand-in server skip themselves here.
        self.run_node("solver.test.mjs", self.gate("-difficulty=2"), passes=6)


if __name__ == "__main__":
    unittest.main()
