"""A blocklist DNS server for the benchmarks: `dns_responder.py PORT` answers every question on
127.0.0.1:PORT (UDP) with NXDOMAIN, so that no address is listed; several may share the port."""

import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
s.bind(("127.0.0.1", int(sys.argv[1])))
while True:
    q, peer = s.recvfrom(512)
    if len(q) < 12:
        continue
    # The question echoed back as an authoritative NXDOMAIN: no address is listed.
    s.sendto(q[:2] + bytes([0x84 | (q[2] & 0x01), 0x83]) + q[4:6] + b"\0\0\0\0\0\0" + q[12:], peer)
