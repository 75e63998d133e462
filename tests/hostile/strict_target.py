"""Targets for the proxy suites, on free loopback ports.

StrictTarget parses with h11, as strictly as HTTP/1.1 allows, and records every request it reads
with the connection it came on; each answer names the request it answers, so a client that gets
a stranger's answer shows. Paths under /hang are read and never answered; under /megabyte the
answer is its line repeated to a megabyte.

SloppyTarget reads request heads by hand, ignores bodies, and lets a test script what goes back,
extra bytes included: the targets a proxy must not trust.
"""
import time

import h11
from harness import RawTarget, request_heads


def answer_body(method, target):
    line = f"answer to {method} {target}\n".encode()
    return line * (2**20 // len(line)) if target.startswith("/megabyte") else line


class StrictTarget(RawTarget):
    def __init__(self):
        self.requests = []  # dicts: method, target, headers (lower-case names), body, connection
        self.errors = []  # what h11 refused
        super().__init__()

    def paths(self, since=0):
        return [r["target"] for r in self.requests[since:]]

    def serve(self, conn, number):
        try:
            self.serve_strictly(conn, number)
        except h11.ProtocolError as e:
            self.errors.append(repr(e))

    def serve_strictly(self, conn, number):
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


class SloppyTarget(RawTarget):
    """Answers each request head with `script(method, path, head)`: bytes, or a list of
    (delay in seconds, bytes) sent in turn. Bodies are never read: what follows a head is taken
    for the next request."""

    def __init__(self, script):
        self.script = script
        self.heads = []
        super().__init__()

    def serve(self, conn, number):
        for head in request_heads(conn):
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
