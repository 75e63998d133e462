"""Raw-socket HTTP for hostile clients: send exact bytes, read back every response."""
import socket
import struct
import time


def connect(port, timeout=10.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def reset(sock):
    """Closes with a TCP reset instead of a FIN."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Response:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def __repr__(self):
        return f"Response({self.status}, {self.body[:60]!r})"


class Reader:
    """Parses the responses of one connection as they arrive; `closed` once the peer ends it."""

    def __init__(self, sock, head_request=False):
        self.sock, self.buf, self.closed, self.head_request = sock, b"", False, head_request

    def _fill(self):
        try:
            data = self.sock.recv(65536)
        except (ConnectionResetError, socket.timeout):
            data = b""
        if not data:
            self.closed = True
        self.buf += data
        return bool(data)

    def _until(self, marker):
        while marker not in self.buf:
            if not self._fill():
                return None
        i = self.buf.index(marker)
        out, self.buf = self.buf[:i], self.buf[i + len(marker):]
        return out

    def _take(self, n):
        while len(self.buf) < n:
            if not self._fill():
                return None
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def response(self):
        """The next complete response, or None when the connection ended first."""
        head = self._until(b"\r\n\r\n")
        if head is None:
            return None
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = [tuple(p.strip() for p in line.split(":", 1)) for line in lines[1:]]
        r = Response(status, headers, b"")
        if self.head_request or status in (204, 304) or 100 <= status < 200:
            return r
        if (r.header("Transfer-Encoding") or "").lower() == "chunked":
            body = b""
            while True:
                size_line = self._until(b"\r\n")
                if size_line is None:
                    return None
                size = int(size_line.split(b";")[0], 16)
                if size == 0:
                    self._until(b"\r\n")
                    break
                body += self._take(size) or b""
                self._until(b"\r\n")
            r.body = body
        elif r.header("Content-Length") is not None:
            r.body = self._take(int(r.header("Content-Length"))) or b""
        else:
            while self._fill():
                pass
            r.body, self.buf = self.buf, b""
        return r

    def at_end(self, wait=2.0):
        """True when the peer closes the connection within `wait` seconds with nothing more sent."""
        self.sock.settimeout(wait)
        try:
            data = self.sock.recv(1)
        except socket.timeout:
            return False
        except ConnectionResetError:
            return True
        return data == b""


def exchange(port, data, count=1, timeout=10.0):
    """Sends `data` on a new connection; returns up to `count` responses and whether it closed."""
    with connect(port, timeout) as s:
        s.sendall(data)
        reader = Reader(s)
        out = []
        for _ in range(count):
            r = reader.response()
            if r is None:
                break
            out.append(r)
        return out, reader


def get(path, host="gate.test", extra=b""):
    return f"GET {path} HTTP/1.1\r\nHost: {host}\r\n".encode() + extra + b"\r\n"
