"""Misbehaving peers on loopback: a target and a DNS server that fail in chosen ways."""
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../system"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../hostile"))

from dnslib import QTYPE, RR, A, DNSRecord  # noqa: E402
from harness import RawTarget, request_heads  # noqa: E402


def answer(body):
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)


class Target(RawTarget):
    """A target whose behaviour is `mode`, changeable while it runs:
    ok (keep-alive answers), reset (half the body, then a reset), slow:<seconds> for paths under
    /slow, close (answers, then closes the connection without saying so)."""

    def __init__(self, mode="ok", port=0):
        self.mode = mode
        super().__init__(port)

    def serve(self, conn, number):
        for head in request_heads(conn):
            path = head.split(b" ")[1]
            if self.mode == "reset":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"x" * 500)
                time.sleep(0.05)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            if self.mode.startswith("slow") and path.startswith(b"/slow"):
                time.sleep(float(self.mode.split(":")[1]))
            conn.sendall(answer(b"body of " + path))
            if self.mode == "close":
                return


class DNSServer:
    """UDP DNS on loopback: mode ok (NXDOMAIN: not listed), slow:<seconds>, garbage, silent."""

    def __init__(self, mode="ok", port=0):
        self.mode = mode
        self.queries = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.port = self.sock.getsockname()[1]
        self.running = True
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while self.running:
            try:
                data, peer = self.sock.recvfrom(4096)
            except OSError:
                return
            self.queries += 1
            threading.Thread(target=self._reply, args=(data, peer), daemon=True).start()

    def _reply(self, data, peer):
        mode = self.mode
        if mode == "silent":
            return
        if mode == "garbage":
            # The query's id, so the resolver reads it, then noise.
            reply = data[:2] + os.urandom(40)
        else:
            if mode.startswith("slow"):
                time.sleep(float(mode.split(":")[1]))
            query = DNSRecord.parse(data)
            r = query.reply()
            if str(query.q.qname).startswith("3.2.0.192.") and query.q.qtype == QTYPE.A:
                r.add_answer(RR(query.q.qname, QTYPE.A, rdata=A("127.0.0.3"), ttl=60))
            elif not str(query.q.qname).startswith("3.2.0.192."):
                r.header.rcode = 3  # NXDOMAIN
            reply = r.pack()
        try:
            self.sock.sendto(reply, peer)
        except OSError:
            pass

    def close(self):
        self.running = False
        self.sock.close()
