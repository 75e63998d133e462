#!/usr/bin/python3
"""A DNS server on 127.0.0.1 (UDP) that answers from a table given as arguments.

Each argument is NAME=ANSWER[,ANSWER...]; an ANSWER is a:IPV4, aaaa:IPV6, ptr:NAME, nodata
(NOERROR without records), servfail, refused, or silent (no reply at all). Names not in the table get
NXDOMAIN. Prints the port it listens on, then serves until its standard input closes.

Lines on standard input change it while it runs: "set NAME=ANSWER[,...]" replaces the entry of
NAME, and "count NAME" prints the number of queries for NAME (any type) received so far, "count" alone
that of all queries.
"""
import select
import socket
import sys

from dnslib import AAAA, PTR, QTYPE, RCODE, RR, A, DNSRecord


def parse_table(args):
    table = {}
    for arg in args:
        name, answers = arg.split("=", 1)
        table[name.rstrip(".").lower()] = answers.split(",")
    return table


def failure(query, rcode):
    reply = query.reply()
    reply.header.rcode = rcode
    return reply


def reply_to(query, answers):
    if answers is None:
        return failure(query, RCODE.NXDOMAIN)
    if "silent" in answers:
        return None
    if "servfail" in answers:
        return failure(query, RCODE.SERVFAIL)
    if "refused" in answers:
        return failure(query, RCODE.REFUSED)
    reply = query.reply()
    qname, qtype = query.q.qname, query.q.qtype
    for answer in answers:
        kind, _, value = answer.partition(":")
        if kind == "a" and qtype == QTYPE.A:
            reply.add_answer(RR(qname, QTYPE.A, rdata=A(value), ttl=60))
        elif kind == "aaaa" and qtype == QTYPE.AAAA:
            reply.add_answer(RR(qname, QTYPE.AAAA, rdata=AAAA(tuple(socket.inet_pton(socket.AF_INET6, value))), ttl=60))
        elif kind == "ptr" and qtype == QTYPE.PTR:
            reply.add_answer(RR(qname, QTYPE.PTR, rdata=PTR(value), ttl=60))
    return reply


def command(line, table, counts):
    verb, _, arg = line.strip().partition(" ")
    if verb == "set":
        table.update(parse_table([arg]))
    elif verb == "count" and not arg:
        print(sum(counts.values()), flush=True)
    elif verb == "count":
        print(counts.get(arg.rstrip(".").lower(), 0), flush=True)


def main():
    table = parse_table(sys.argv[1:])
    counts = {}
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print(sock.getsockname()[1], flush=True)
    pending = b""
    while True:
        readable, _, _ = select.select([sock, sys.stdin], [], [])
        if sys.stdin in readable:
            data = sys.stdin.buffer.read1(4096)
            if not data:
                return
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                command(line.decode(), table, counts)
        if sock in readable:
            data, peer = sock.recvfrom(4096)
            try:
                query = DNSRecord.parse(data)
            except Exception:  # not DNS: ignore it
                continue
            name = str(query.q.qname).rstrip(".").lower()
            counts[name] = counts.get(name, 0) + 1
            reply = reply_to(query, table.get(name))
            if reply is not None:
                sock.sendto(reply.pack(), peer)


if __name__ == "__main__":
    main()
