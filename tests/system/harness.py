"""Starts the real executable and the processes around it on free loopback ports.

Every test gets its own gate, upstream and (when needed) DNS server, so suites run in parallel.
"""
import http.client
import http.server
import json
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BIN = os.environ.get("QUORVIN_BIN", os.path.join(os.path.dirname(__file__), "../../build/quorvin"))
BROWSER_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36"


def free_port():
    """A loopback port that nothing listens on and that stays free while tests run at once.

    A port merely bound and released can be handed to the next process that binds port 0, or
    to an outgoing connection, before the test uses it. This one is left in TIME_WAIT by one
    connection to itself: the kernel then skips it when it picks ports, while a listener that
    binds it by number with SO_REUSEADDR (the gate, nginx, HAProxy, Caddy, Python's servers)
    still may."""
    with socket.socket() as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        with socket.create_connection(("127.0.0.1", port)) as client:
            accepted, _ = listener.accept()
            accepted.close()  # the side that closes first keeps the port in TIME_WAIT
    return port


def wait_port(port, proc=None, timeout=20.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError(f"process ended with status {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise TimeoutError(f"nothing listens on port {port}")


def refuses(port):
    """Whether nothing accepts connections on the loopback port. A listener closing as the
    connection comes resets it instead of refusing it, or drops its SYN, which is then tried
    again only after the second this waits."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return False
    except (ConnectionRefusedError, ConnectionResetError, TimeoutError):
        return True


def request_heads(conn):
    """Each request head that comes on `conn` until it closes. Bodies are not read: what follows a
    head is taken for the next."""
    buf = b""
    while True:
        while b"\r\n\r\n" not in buf:
            data = conn.recv(65536)
            if not data:
                return
            buf += data
        head, buf = buf.split(b"\r\n\r\n", 1)
        yield head


class RawTarget:
    """A target on a loopback port (a free one unless given) that answers by hand: each connection
    is served on a thread of its own by `serve(conn, number)`, number counting from 1 in the order
    of acceptance; `open_connections` counts those not yet ended."""

    def __init__(self, port=0):
        self.sock = socket.create_server(("127.0.0.1", port), backlog=512)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.open_connections = 0
        self.accepted = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.open_connections += 1
                self.accepted += 1
                number = self.accepted
            threading.Thread(target=self._run, args=(conn, number), daemon=True).start()

    def _run(self, conn, number):
        try:
            self.serve(conn, number)
        except OSError:
            pass
        finally:
            conn.close()
            with self.lock:
                self.open_connections -= 1

    def wait_open_connections(self, count, timeout=10.0):
        """Waits until exactly `count` connections are open; returns the last number seen."""
        deadline = time.time() + timeout
        while time.time() < deadline and self.open_connections != count:
            time.sleep(0.05)
        return self.open_connections

    def close(self):
        self.sock.close()


class FixedAnswerTarget(RawTarget):
    """Answers every request head on a connection with the same bytes."""

    def __init__(self, answer):
        self.answer = answer
        super().__init__()

    def serve(self, conn, number):
        for _ in request_heads(conn):
            conn.sendall(self.answer)


class Upstream:
    """A target application that records every request it receives and answers with a small body."""

    def __init__(self):
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # The head and the body go out as two writes: with Nagle's algorithm the body
            # waits for the gate's delayed acknowledgement, some 40 ms a request.
            disable_nagle_algorithm = True

            def log_message(self, *args):
                pass

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                owner.requests.append({"method": self.command, "path": self.path,
                                       "headers": self.headers, "body": body})
                payload = b"hello from upstream\n"
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(payload)

            do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = answer

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        # Polled often for its shutdown, which every test's clean-up waits for.
        threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True).start()

    @property
    def last(self):
        return self.requests[-1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Gate:
    """The executable serving on free ports; its standard output and error are kept for tests."""

    def __init__(self, *args, env=None, policy=None, target=None, wait=True, port=None,
                 metrics_port=None):
        # Given ports let a test restart a replica where its load balancer expects it.
        self.port = port or free_port()
        self.metrics_port = metrics_port or free_port()
        self.tmp = tempfile.TemporaryDirectory()
        argv = [BIN, f"-bind=:{self.port}", f"-metrics-bind=:{self.metrics_port}"]
        if target is not None:
            argv.append(f"-target={target}")
        if policy is not None:
            path = os.path.join(self.tmp.name, "policy.json")
            with open(path, "w") as f:
                f.write(policy if isinstance(policy, str) else json.dumps(policy))
            argv.append(f"-policy-fname={path}")
        argv += list(args)
        full_env = {k: v for k, v in os.environ.items()
                    if k not in ("BIND", "DIFFICULTY", "METRICS_BIND", "TARGET", "POLICY_FNAME",
                                 "SLOG_LEVEL", "SERVE_ROBOTS_TXT", "HEALTHCHECK")}
        full_env.update(env or {})
        self.stdout_path = os.path.join(self.tmp.name, "stdout")
        self.stderr_path = os.path.join(self.tmp.name, "stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(argv, env=full_env, stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL)
        if wait:
            wait_port(self.port, self.proc)
            wait_port(self.metrics_port, self.proc)

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode()

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode()

    def records(self):
        """The JSON log records written so far."""
        out = []
        for line in self.stderr().splitlines():
            if line.startswith("{"):
                out.append(json.loads(line))
        return out

    def request(self, path, method="GET", headers=None, body=None, port=None):
        conn = http.client.HTTPConnection("127.0.0.1", port or self.port, timeout=30)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            data = resp.read()
            return resp.status, resp.headers, data
        finally:
            conn.close()

    def metrics(self):
        return self.request("/metrics", port=self.metrics_port)[2].decode()

    def wait(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.tmp.cleanup()


def metric_value(text, name, labels=None):
    """Value of one series in an exposition text, or None when the series is absent."""
    for line in text.splitlines():
        if line.startswith("#") or not line.startswith(name):
            continue
        series, _, value = line.rpartition(" ")
        if labels is None and series == name:
            return float(value)
        if labels is not None and series.startswith(name + "{"):
            found = dict(part.split("=", 1) for part in series[len(name) + 1:-1].split(","))
            if {k: v.strip('"') for k, v in found.items()} == labels:
                return float(value)
    return None


class GateTest(unittest.TestCase):
    """Base class: an upstream per test, gates closed at the end."""

    def setUp(self):
        self.upstream = Upstream()
        self.addCleanup(self.upstream.close)

    def gate(self, *args, **kwargs):
        kwargs.setdefault("target", f"http://127.0.0.1:{self.upstream.port}")
        g = Gate(*args, **kwargs)
        self.addCleanup(g.close)
        return g
