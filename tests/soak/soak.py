#!/usr/bin/python3
"""Soak: mixed traffic through the gate on many connections for a long time.

    soak.py QUORVIN_BIN [--seconds 600] [--connections 1000] [--clients 6]

nginx is the target (files of many sizes, and /echo relayed to an echo server); client
processes keep `connections` keep-alive connections busy with a mix of forwarded downloads,
echoed uploads, passes with a pass cookie, challenge pages, denials, challenges and static
files. Every body is checked end to end by SHA-256. The gate's resident memory is sampled
every 10 seconds. Fails on any crash, lost or corrupted body, unexpected status, or memory
that keeps growing after warm-up.
"""
import argparse
import asyncio
import hashlib
import json
import multiprocessing
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../system"))
from harness import BROWSER_UA, free_port, wait_port  # noqa: E402

COOKIE = "vantral-x-cmd-quorvin-auth"
API = "/.vantral/x/cmd/quorvin/api"
STATIC = "/.vantral/x/cmd/quorvin/static/js/main.mjs"
SIZES = [0, 1, 100, 1000, 4096, 16384, 65535, 100000, 300000, 1000000]


# ---- the target: nginx over files, with /echo relayed to an echo server ----

async def echo_connection(reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            body = await reader.readexactly(length) if length else b""
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


def echo_server(port):
    async def main():
        server = await asyncio.start_server(echo_connection, "127.0.0.1", port, backlog=1024)
        await server.serve_forever()
    asyncio.run(main())


def start_nginx(tmp, port, echo_port):
    root = os.path.join(tmp, "www")
    os.makedirs(os.path.join(root, "f"))
    sums = {}
    rng = random.Random(7)
    for size in SIZES:
        data = rng.randbytes(size)
        with open(os.path.join(root, "f", str(size)), "wb") as f:
            f.write(data)
        sums[f"/f/{size}"] = hashlib.sha256(data).hexdigest()
    page = b"<p>the page</p>\n" * 50
    with open(os.path.join(root, "page"), "wb") as f:
        f.write(page)
    sums["/page"] = hashlib.sha256(page).hexdigest()
    conf = os.path.join(tmp, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
worker_processes 2;
daemon off;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log;
events {{ worker_connections 8192; }}
http {{
  access_log off;
  keepalive_requests 10000000;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  upstream echo {{ server 127.0.0.1:{echo_port}; keepalive 256; }}
  server {{
    listen 127.0.0.1:{port} reuseport backlog=4096;
    root {root};
    location /echo {{
      proxy_pass http://echo;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_request_buffering off;
    }}
  }}
}}
""")
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", tmp], stderr=subprocess.DEVNULL)
    wait_port(port, proc)
    return proc, sums


# ---- clients ----

class Conn:
    def __init__(self, port):
        self.port = port
        self.reader = self.writer = None

    async def request(self, method, path, headers, body=b""):
        if self.writer is None:
            self.reader, self.writer = await asyncio.open_connection("127.0.0.1", self.port)
        head = f"{method} {path} HTTP/1.1\r\nHost: soak.test\r\n"
        for k, v in headers.items():
            head += f"{k}: {v}\r\n"
        if body or method == "POST":
            head += f"Content-Length: {len(body)}\r\n"
        self.writer.write(head.encode() + b"\r\n" + body)
        await self.writer.drain()
        status_head = await self.reader.readuntil(b"\r\n\r\n")
        lines = status_head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        fields = {}
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                fields.setdefault(k.strip().lower(), v.strip())
        if fields.get("transfer-encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int((await self.reader.readuntil(b"\r\n")).split(b";")[0], 16)
                if size == 0:
                    await self.reader.readuntil(b"\r\n")
                    break
                data += await self.reader.readexactly(size)
                await self.reader.readexactly(2)
        else:
            data = await self.reader.readexactly(int(fields.get("content-length", "0")))
        if fields.get("connection", "").lower() == "close":
            self.close()
        return status, fields, data

    def close(self):
        if self.writer is not None:
            self.writer.close()
        self.reader = self.writer = None


async def earn_cookie(port):
    c = Conn(port)
    h = {"User-Agent": BROWSER_UA}
    _, _, body = await c.request("POST", f"{API}/make-challenge", h)
    answer = json.loads(body)
    nonce = 0
    while not (d := hashlib.sha256(f"{answer['challenge']}{nonce}".encode()).hexdigest()).startswith(
            "0" * answer["difficulty"]):
        nonce += 1
    _, fields, _ = await c.request(
        "GET", f"{API}/pass-challenge?response={d}&nonce={nonce}&redir=/page&elapsedTime=1", h)
    c.close()
    return fields["set-cookie"].split(";")[0]


async def client_main(port, connections, seconds, sums, out):
    cookie = await earn_cookie(port)
    stats = {"requests": 0, "bad": 0, "errors": 0, "kinds": {}}
    rng = random.Random(os.getpid())
    static_sum = {}
    deadline = time.time() + seconds

    def bad(kind, why):
        stats["bad"] += 1
        if stats["bad"] <= 5:
            print(f"soak: bad {kind}: {why}", file=sys.stderr, flush=True)

    async def one(conn):
        kind = rng.choices(["file", "echo", "pass", "challenge", "make", "static", "deny"],
                           [40, 15, 20, 10, 5, 5, 5])[0]
        if kind == "file":
            path = f"/f/{rng.choice(SIZES)}"
            status, _, body = await conn.request("GET", path, {"User-Agent": "curl/8.0"})
            ok = status == 200 and hashlib.sha256(body).hexdigest() == sums[path]
        elif kind == "echo":
            sent = rng.randbytes(rng.choice([1, 500, 8000, 65536]))
            status, _, body = await conn.request("POST", "/echo", {"User-Agent": "curl/8.0"}, sent)
            ok = status == 200 and body == sent
        elif kind == "pass":
            status, _, body = await conn.request("GET", "/page", {"User-Agent": BROWSER_UA, "Cookie": cookie})
            ok = status == 200 and hashlib.sha256(body).hexdigest() == sums["/page"]
        elif kind == "challenge":
            status, fields, body = await conn.request("GET", "/page", {"User-Agent": BROWSER_UA})
            ok = status == 200 and b"<html" in body.lower() and "max-age=0" in fields.get("set-cookie", "").lower()
        elif kind == "make":
            status, _, body = await conn.request("POST", f"{API}/make-challenge", {"User-Agent": BROWSER_UA})
            ok = status == 200 and len(json.loads(body)["challenge"]) == 64
        elif kind == "static":
            status, _, body = await conn.request("GET", STATIC, {"User-Agent": "curl/8.0"})
            digest = hashlib.sha256(body).hexdigest()
            ok = status == 200 and static_sum.setdefault("js", digest) == digest
        else:
            status, _, body = await conn.request("GET", "/page", {"User-Agent": "Amazonbot/0.1"})
            ok = status == 200 and b"Access Denied: error code " in body
        stats["requests"] += 1
        stats["kinds"][kind] = stats["kinds"].get(kind, 0) + 1
        if not ok:
            bad(kind, f"status {status}, {len(body)} bytes")

    async def worker():
        conn = Conn(port)
        while time.time() < deadline:
            try:
                await asyncio.wait_for(one(conn), 60)
            except (OSError, asyncio.IncompleteReadError, ValueError, asyncio.TimeoutError) as e:
                stats["errors"] += 1
                if stats["errors"] <= 5:
                    print(f"soak: connection error: {e!r}", file=sys.stderr, flush=True)
                conn.close()
        conn.close()

    await asyncio.gather(*(worker() for _ in range(connections)))
    out.put(stats)


def client_process(port, connections, seconds, sums, out):
    asyncio.run(client_main(port, connections, seconds, sums, out))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--seconds", type=int, default=600)
    ap.add_argument("--connections", type=int, default=1000)
    ap.add_argument("--clients", type=int, default=6)
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="quorvin-soak-")
    os.chmod(tmp, 0o755)  # nginx workers run as another user
    procs = []
    try:
        echo_port, nginx_port, gate_port, metrics_port = free_port(), free_port(), free_port(), free_port()
        echo = multiprocessing.Process(target=echo_server, args=(echo_port,), daemon=True)
        echo.start()
        procs.append(echo)
        wait_port(echo_port)
        nginx, sums = start_nginx(tmp, nginx_port, echo_port)
        gate_log = open(os.path.join(tmp, "gate.log"), "wb")
        gate = subprocess.Popen([args.binary, f"-bind=:{gate_port}", f"-metrics-bind=:{metrics_port}",
                                 f"-target=http://127.0.0.1:{nginx_port}", "-difficulty=2"],
                                stdout=subprocess.DEVNULL, stderr=gate_log)
        wait_port(gate_port, gate)

        out = multiprocessing.Queue()
        per = args.connections // args.clients
        clients = [multiprocessing.Process(target=client_process,
                                           args=(gate_port, per, args.seconds, sums, out))
                   for _ in range(args.clients)]
        for c in clients:
            c.start()
        start = time.time()
        curve = []
        while any(c.is_alive() for c in clients) and time.time() < start + args.seconds + 60:
            if gate.poll() is not None:
                break
            curve.append((round(time.time() - start), rss_kib(gate.pid)))
            print(f"soak: t={curve[-1][0]}s rss={curve[-1][1] // 1024} MiB", flush=True)
            time.sleep(10)
        results = [out.get(timeout=120) for _ in clients]
        for c in clients:
            c.join(timeout=30)
        crashed = gate.poll() is not None
        total = sum(r["requests"] for r in results)
        bad = sum(r["bad"] for r in results)
        errors = sum(r["errors"] for r in results)
        kinds = {}
        for r in results:
            for k, v in r["kinds"].items():
                kinds[k] = kinds.get(k, 0) + v
        elapsed = time.time() - start
        # Flat: after the first quarter, resident memory grows by at most a tenth plus 16 MiB.
        warm = [kib for t, kib in curve if t >= args.seconds / 4]
        growth_ok = not warm or max(warm) <= warm[0] * 1.1 + 16 * 1024
        print(json.dumps({"seconds": round(elapsed), "requests": total, "rate": round(total / elapsed),
                          "bad_bodies_or_statuses": bad, "connection_errors": errors,
                          "crashed": crashed, "kinds": kinds, "rss_curve_kib": curve,
                          "memory_flat": growth_ok}, indent=None))
        if crashed or bad or errors or not growth_ok:
            print("soak: FAILED", flush=True)
            sys.exit(1)
        print("soak: ok", flush=True)
    finally:
        for p in procs:
            p.terminate()
        # nginx ends its workers on SIGTERM; a killed master would leave them behind.
        for name, sig in (("gate", signal.SIGKILL), ("nginx", signal.SIGTERM)):
            p = locals().get(name)
            if p is not None and p.poll() is None:
                p.send_signal(sig)
                p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
