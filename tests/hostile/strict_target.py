"""Targets for the proxy suites, on free loopback ports.

StrictTarget parses with h11, as strictly as HTTP/1.1 allows, and records every request it reads
with the connection it came on; each answer names the request it answers, so a client that gets
a stranger's answer shows. Paths under /hang are read and never answered.

SloppyTarget reads request heads by hand, ignores bodies, and lets a test script what goes back,
extra bytes included: the targets a proxy must not trust.
"""
import socket
import threading
import time

import h11


def answer_body(method, target):
    return f"answer to {method} {target}\n".encode()


class _Listener:
    """Accepts connections on a thread each; `open_connections` counts those not yet ended."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(512)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.open_connections = 0
        self.accepted = 0
        self.errors = []  # what h11 refused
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
        except h11.ProtocolError as e:
            self.errors.append(repr(e))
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


class StrictTarget(_Listener):
    def __init__(self):
        self.requests = []  # dicts: method, target, headers (lower-case names), body, connection
        super().__init__()

    def paths(self, since=0):
        return [r["target"] for r in self.requests[since:]]

    def serve(self, conn, number):
        h = h11.Connection(h11.SERVER)
        while True:
            request, body = None, b""
            while True:
                event = h.next_event()
                if event is h11.NEED_DATA:
                    try:
                        data = conn.recv(65536)
                    except OSError:
                        data = b""
                    h.receive_data(data)
                    if not data and h.their_state is not h11.DONE:
                        return
                    continue
                if isinstance(event, h11.Request):
                    request = event
                elif isinstance(event, h11.Data):
                    body += event.data
                elif isinstance(event, h11.EndOfMessage):
                    break
                elif isinstance(event, h11.ConnectionClosed) or event is h11.PAUSED:
                    return
            method, target = request.method.decode(), request.target.decode()
            with self.lock:
                self.requests.append({
                    "method": method, "target": target, "body": body, "connection": number,
                    "headers": [(k.decode(), v.decode("latin-1")) for k, v in request.headers]})
            if target.startswith("/hang"):
                while conn.recv(65536):
                    pass
                return
            payload = answer_body(method, target)
            out = h.send(h11.Response(status_code=200, headers=[
                ("Content-Type", "text/plain"), ("Content-Length", str(len(payload)))]))
            if method != "HEAD":
                out += h.send(h11.Data(data=payload))
            out += h.send(h11.EndOfMessage())
            conn.sendall(out)
            if h.our_state is h11.MUST_CLOSE:
                return
            h.start_next_cycle()


def header(request, name):
    """Every value of the field `name` in a recorded request."""
    return [v for k, v in request["headers"] if k == name.lower()]


class SloppyTarget(_Listener):
    """Answers each request head with `script(method, path, head)`: bytes, or a list of
    (delay in seconds, bytes) sent in turn. Bodies are never read: what follows a head is taken
    for the next request."""

    def __init__(self, script):
        self.script = script
        self.heads = []
        super().__init__()

    def serve(self, conn, number):
        buf = b""
        while True:
            while b"\r\n\r\n" not in buf:
                data = conn.recv(65536)
                if not data:
                    return
                buf += data
            head, buf = buf.split(b"\r\n\r\n", 1)
            method, path = head.split(b" ")[:2]
            self.heads.append(head)
            reply = self.script(method.decode(), path.decode(), head)
            for delay, data in reply if isinstance(reply, list) else [(0, reply)]:
                time.sleep(delay)
                conn.sendall(data)


def response(status, body, extra=b""):
    """A response with a Content-Length of exactly its body, then `extra` bytes."""
    return (b"HTTP/1.1 %d X\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
            % (status, len(body))) + body + extra
