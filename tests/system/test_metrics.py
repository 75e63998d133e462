"""The metrics listener: exposition, default table, and what a fresh process shows."""
import gzip
import json
import shutil
import subprocess
import unittest

from harness import BROWSER_UA, GateTest, metric_value


class Metrics(GateTest):
    def test_fresh_exposition_is_valid_and_shows_no_labelled_series(self):
        g = self.gate()
        status, headers, body = g.request("/metrics", port=g.metrics_port)
        self.assertEqual(status, 200)
        text = body.decode()
        for name in ("quorvin_challenges_issued", "quorvin_challenges_validated",
                     "quorvin_failed_validations", "quorvin_time_taken_count"):
            self.assertEqual(metric_value(text, name), 0, name)
        self.assertEqual(metric_value(text, "quorvin_build_info", {"version": "devel"}), 1)
        self.assertNotIn("quorvin_policy_results{", text)
        self.assertNotIn("quorvin_dronebl_hits{", text)
        self.assertIn("process_resident_memory_bytes", text)
        promtool = shutil.which("promtool")
        self.assertIsNotNone(promtool, "promtool comes with scripts/deps-dev")
        check = subprocess.run([promtool, "check", "metrics"], input=body, capture_output=True)
        # The exposition parses (status 1 would be an error); the only lint remarks allowed are
        # about the three counters whose fixed names carry no "_total" suffix.
        remarks = [l for l in (check.stdout + check.stderr).decode().splitlines() if l.strip()]
        self.assertIn(check.returncode, (0, 3), remarks)
        self.assertEqual(remarks, [f"{n} counter metrics should have \"_total\" suffix" for n in
                                   ("quorvin_challenges_issued", "quorvin_challenges_validated",
                                    "quorvin_failed_validations")])

    def test_policy_results_series_appear_when_counted(self):
        g = self.gate()
        g.request("/", headers={"User-Agent": BROWSER_UA})
        g.request("/", headers={"User-Agent": "curl/8.0"})
        g.request("/", headers={"User-Agent": "curl/8.0"})
        text = g.metrics()
        self.assertEqual(metric_value(text, "quorvin_policy_results",
                                      {"rule": "bot/generic-browser", "action": "CHALLENGE"}), 1)
        self.assertEqual(metric_value(text, "quorvin_policy_results",
                                      {"rule": "default/allow", "action": "ALLOW"}), 2)

    def test_forged_solving_times_leave_the_histogram_finite(self):
        g = self.gate()
        for forged in ("NaN", "Inf", "-Inf", "-5"):
            g.request(f"/.vantral/x/cmd/quorvin/api/pass-challenge?nonce=1&elapsedTime={forged}"
                      "&response=00", headers={"User-Agent": BROWSER_UA})
        g.request("/.vantral/x/cmd/quorvin/api/pass-challenge?nonce=1&elapsedTime=1500"
                  "&response=00", headers={"User-Agent": BROWSER_UA})
        text = g.metrics()
        self.assertEqual(metric_value(text, "quorvin_time_taken_count"), 1)
        self.assertEqual(metric_value(text, "quorvin_time_taken_sum"), 1500)
        took = [r["elapsedTime"] for r in g.records() if r["msg"] == "challenge took"]
        self.assertEqual(len(took), 5)  # the log keeps every report as it came

    def test_gzip_debug_vars_stylesheet_and_unknown_paths(self):
        g = self.gate()
        status, headers, body = g.request("/metrics", port=g.metrics_port,
                                          headers={"Accept-Encoding": "gzip"})
        self.assertEqual(headers["Content-Encoding"], "gzip")
        self.assertIn(b"quorvin_challenges_issued", gzip.decompress(body))
        status, _, body = g.request("/debug/vars", port=g.metrics_port)
        self.assertEqual(status, 200)
        self.assertIn("cmdline", json.loads(body))
        for port in (g.port, g.metrics_port):
            status, headers, body = g.request("/.vantral/x/ornel/static/geist.woff2", port=port)
            self.assertEqual((status, body[:4]), (200, b"wOF2"))
        status, _, body = g.request("/nothing", port=g.metrics_port)
        self.assertEqual((status, body), (404, b"404 page not found\n"))


if __name__ == "__main__":
    unittest.main()
