"""Slow, half-closed and reset connections: the gate keeps serving everyone else."""
import socket
import threading
import time
import unittest

from hostile import HostileTest
from rawhttp import Reader, connect, exchange, get, reset


class SlowSenders(HostileTest):
    def test_a_byte_a_second_does_not_hold_up_other_clients(self):
        slow = [connect(self.g.port, timeout=30) for _ in range(20)]
        head = get("/slow", extra=b"Connection: close\r\n")
        stop = threading.Event()
        sent = [0]

        def trickle():
            while sent[0] < len(head) and not stop.is_set():
                for s in slow:
                    s.send(head[sent[0]:sent[0] + 1])
                sent[0] += 1
                time.sleep(1)

        sender = threading.Thread(target=trickle)
        sender.start()
        try:
            time.sleep(1.5)
            # While twenty heads dribble in, a hundred ordinary requests are all served.
            before = len(self.upstream.requests)
            for i in range(100):
                responses, _ = exchange(self.g.port, get(f"/fast{i}", extra=b"Connection: close\r\n"))
                self.assertEqual([r.status for r in responses], [200])
            self.assertEqual(len(self.upstream.requests) - before, 100)
        finally:
            stop.set()
            sender.join()
        self.assertLess(sent[0], len(head))
        # The slow clients finish their heads now and are answered too.
        for s in slow:
            s.sendall(head[sent[0]:])
        for s in slow:
            self.assertEqual(Reader(s).response().status, 200)
            s.close()
        self.assert_alive()

    def test_a_slow_client_finishing_its_head_is_answered(self):
        with connect(self.g.port, timeout=30) as s:
            head = get("/trickled", extra=b"Connection: close\r\n")
            for i in range(0, len(head), 8):
                s.send(head[i:i + 8])
                time.sleep(0.2)
            r = Reader(s).response()
            self.assertEqual(r.status, 200)
        self.assertEqual(self.upstream.last["path"], "/trickled")


class BrokenConnections(HostileTest):
    def test_half_closed_client_still_gets_the_gate_s_own_answer(self):
        # A proxied request is given up instead, once the client's end of stream shows while
        # the target has not answered yet (test_proxy_resources).
        with connect(self.g.port) as s:
            s.sendall(b"POST /.vantral/x/cmd/quorvin/api/make-challenge HTTP/1.1\r\nHost: x\r\n"
                      b"Content-Length: 0\r\n\r\n")
            s.shutdown(socket.SHUT_WR)
            r = Reader(s).response()
            self.assertEqual(r.status, 200)
            self.assertTrue(r.body.startswith(b'{"challenge":'))
        self.assert_alive()

    def test_resets_at_every_stage(self):
        stages = [
            b"",  # before a byte
            b"GET /res",  # inside the request line
            b"POST /r HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + b"x" * 5000,  # in the body
            get("/reset-after-send"),  # answer on its way
            get("/.vantral/x/cmd/quorvin/static/img/happy.webp"),  # a file on its way
        ]
        for _ in range(20):
            for data in stages:
                s = connect(self.g.port)
                if data:
                    s.sendall(data)
                reset(s)
        # Pipelined requests, then a reset before reading any answer.
        s = connect(self.g.port)
        s.sendall(get("/p1") * 50)
        reset(s)
        # The rest of a head or of a body with the reset right behind it, once the gate has read
        # the first part and waits for more. The gate is held still meanwhile, so that it takes
        # the bytes and the reset at one look at its sockets.
        for first, rest in [(b"GET /res", b"ource HTTP/1.1\r\n"), (stages[2], b"x" * 5000)]:
            for _ in range(5):
                s = connect(self.g.port)
                s.sendall(first)
                time.sleep(0.02)
                with self.gate_held_still():
                    s.sendall(rest)
                    reset(s)
        # Every connection closes: none waits for bytes that cannot come.
        self.assert_client_connections_closed()
        self.assert_alive()

    def test_many_connections_opened_and_dropped(self):
        socks = [connect(self.g.port) for _ in range(500)]
        for s in socks:
            s.close()
        self.assert_alive()


if __name__ == "__main__":
    unittest.main()
