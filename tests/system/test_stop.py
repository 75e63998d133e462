"""Stopping: SIGTERM and SIGINT with requests in flight, the drain limit, a second signal, the
process as PID 1 of a namespace, and the service manager's notifications."""
import http.client
import http.server
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import BIN, Gate, free_port, refuses, wait_port


class SlowUpstream:
    """Answers each request `delay` seconds after it arrived; `arrived` is set on the first."""

    def __init__(self, delay):
        self.arrived = threading.Event()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                owner.arrived.set()
                time.sleep(delay)
                payload = b"slow answer\n"
                try:
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(payload)))
                    self.end_headers()
                    self.wfile.write(payload)
                except OSError:
                    pass  # the gate cut the request

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class InFlight(threading.Thread):
    """One GET through the gate on a thread of its own; `result` is (status, body, whether the
    gate then closed the connection) or the error."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.result = None
        self.start()

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request("GET", "/slow", headers={"User-Agent": "curl/8.5.0"})
            resp = conn.getresponse()
            answer = (resp.status, resp.read())
            try:
                conn.request("GET", "/again", headers={"User-Agent": "curl/8.5.0"})
                conn.getresponse()
                self.result = answer + (False,)
            except (OSError, http.client.HTTPException):
                self.result = answer + (True,)
        except (OSError, http.client.HTTPException) as e:
            self.result = e
        finally:
            conn.close()


class Stop(unittest.TestCase):
    def gate(self, delay, env=None):
        upstream = SlowUpstream(delay)
        self.addCleanup(upstream.close)
        g = Gate(target=f"http://127.0.0.1:{upstream.port}", env=env)
        self.addCleanup(g.close)
        return g, upstream

    def test_a_request_in_flight_is_answered_and_then_the_process_exits_0(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name):
                g, upstream = self.gate(delay=1.0)
                request = InFlight(g.port)
                self.assertTrue(upstream.arrived.wait(10))
                g.proc.send_signal(number)
                deadline = time.time() + 5
                while not refuses(g.port):  # no new connections while draining
                    self.assertLess(time.time(), deadline, "still accepting")
                    time.sleep(0.02)
                self.assertEqual(g.wait(10), 0)
                request.join(10)
                self.assertEqual(request.result, (200, b"slow answer\n", True))
                messages = [r["msg"] for r in g.records()]
                self.assertIn("stopping", messages)
                self.assertIn("stopped: every request answered", messages)

    def test_an_idle_gate_stops_at_once(self):
        g, _ = self.gate(delay=0)
        started = time.monotonic()
        g.proc.send_signal(signal.SIGTERM)
        self.assertEqual(g.wait(5), 0)
        self.assertLess(time.monotonic() - started, 2)

    @unittest.skipIf(shutil.which("gdb") is None, "gdb is not installed")
    def test_a_debugger_attaching_does_not_stop_it(self):
        # Attaching interrupts the thread waiting for a stop signal; that is no signal.
        g, _ = self.gate(delay=0)
        subprocess.run(["gdb", "-p", str(g.proc.pid), "-batch", "-ex", "detach"],
                       capture_output=True, timeout=60)
        time.sleep(0.3)
        self.assertIsNone(g.proc.poll(), "the gate ended")
        self.assertNotIn("stopping", [r["msg"] for r in g.records()])

    def test_the_drain_ends_at_its_limit(self):
        g, upstream = self.gate(delay=30, env={"QUORVIN_DRAIN_SECONDS": "1"})
        request = InFlight(g.port)
        self.assertTrue(upstream.arrived.wait(10))
        started = time.monotonic()
        g.proc.send_signal(signal.SIGTERM)
        self.assertEqual(g.wait(10), 0)
        self.assertLess(time.monotonic() - started, 5)
        request.join(10)
        self.assertIsInstance(request.result, Exception)  # cut
        [cut] = [r for r in g.records() if r["msg"].startswith("stopped: drain time is up")]
        self.assertEqual((cut["level"], cut["requests"]), ("ERROR", 1))

    def test_a_second_signal_ends_the_process_at_once(self):
        g, upstream = self.gate(delay=30)
        InFlight(g.port)
        self.assertTrue(upstream.arrived.wait(10))
        g.proc.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        self.assertIsNone(g.proc.poll())  # draining
        g.proc.send_signal(signal.SIGINT)
        self.assertEqual(g.wait(5), 1)

    def test_bad_drain_limits_end_the_start(self):
        for value in ("abc", "-1", "1.5"):
            with self.subTest(value=value):
                g = Gate(env={"QUORVIN_DRAIN_SECONDS": value}, wait=False)
                self.addCleanup(g.close)
                self.assertEqual(g.wait(), 1)
                self.assertIn(f'invalid QUORVIN_DRAIN_SECONDS \\"{value}\\"', g.stderr())

    @unittest.skipUnless(shutil.which("unshare"), "unshare comes with util-linux")
    def test_as_pid_1_of_a_namespace_sigterm_still_drains(self):
        probe = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no new PID namespace here: " + probe.stderr.decode().strip())
        port, metrics = free_port(), free_port()
        outer = subprocess.Popen(
            ["unshare", "--pid", "--fork", "--mount-proc", BIN, f"-bind=127.0.0.1:{port}",
             f"-metrics-bind=127.0.0.1:{metrics}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(outer.wait)
        self.addCleanup(lambda: outer.poll() is None and outer.kill())
        wait_port(port, outer)
        # The gate is the only child of unshare, and PID 1 inside.
        with open(f"/proc/{outer.pid}/task/{outer.pid}/children") as f:
            [gate_pid] = [int(p) for p in f.read().split()]
        with open(f"/proc/{gate_pid}/status") as f:
            nspid = [l.split()[1:] for l in f if l.startswith("NSpid:")][0]
        self.assertEqual(nspid[-1], "1")
        os.kill(gate_pid, signal.SIGTERM)
        _, err = outer.communicate(timeout=10)
        self.assertEqual(outer.returncode, 0)
        self.assertIn(b'"msg":"stopping"', err)


class Notify(unittest.TestCase):
    """The service manager's socket, as systemd offers it for Type=notify units."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(self.sock.close)
        self.sock.bind(self.path)
        self.sock.settimeout(20)

    def test_ready_once_both_listeners_accept_then_stopping(self):
        g = Gate(env={"NOTIFY_SOCKET": self.path}, wait=False)
        self.addCleanup(g.close)
        self.assertEqual(self.sock.recv(256), b"READY=1")
        for port in (g.port, g.metrics_port):
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
        g.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.sock.recv(256), b"STOPPING=1")
        self.assertEqual(g.wait(), 0)

    def test_a_bad_policy_ends_without_ready(self):
        g = Gate(env={"NOTIFY_SOCKET": self.path}, policy='{"bots": []}', wait=False)
        self.addCleanup(g.close)
        self.assertEqual(g.wait(), 1)
        self.sock.settimeout(0.2)
        with self.assertRaises(socket.timeout):
            self.sock.recv(256)


if __name__ == "__main__":
    unittest.main()
