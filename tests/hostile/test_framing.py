"""Request framing under attack: smuggling, bad methods and targets, huge heads, pipelining."""
import unittest

from hostile import HostileTest
from rawhttp import exchange, get

SMUGGLED = b"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"


class Smuggling(HostileTest):
    def test_ambiguous_framing_is_refused_and_nothing_is_smuggled(self):
        # name, request; each must be answered 400, close the connection, and reach no target.
        cases = [
            ("CL and TE", b"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n"
                          b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + SMUGGLED),
            ("two different Content-Length", b"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                                             b"Content-Length: 6\r\n\r\nhelloX" + SMUGGLED),
            ("negative Content-Length", b"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n"),
            ("TE not ending in chunked", b"POST /a HTTP/1.1\r\nHost: x\r\n"
                                         b"Transfer-Encoding: xchunked\r\n\r\n" + SMUGGLED),
            ("TE chunked, identity", b"POST /a HTTP/1.1\r\nHost: x\r\n"
                                     b"Transfer-Encoding: chunked, identity\r\n\r\n" + SMUGGLED),
            ("blank before colon", b"POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\n"
                                   b"\r\n0\r\n\r\n" + SMUGGLED),
            ("bare LF line ends", b"GET /a HTTP/1.1\nHost: x\n\n" + SMUGGLED),
            ("bare LF inside the head", b"GET /a HTTP/1.1\r\nHost: x\nX-B: 1\r\n\r\n" + SMUGGLED),
            ("two Host fields", b"GET /a HTTP/1.1\r\nHost: x\r\nHost: evil.example\r\n\r\n" + SMUGGLED),
            ("no Host in HTTP/1.1", b"GET /a HTTP/1.1\r\n\r\n" + SMUGGLED),
            # Refused by nginx too: a target behind it never sees them.
            ("Content-Length: 5, 5", b"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5, 5\r\n\r\nhello"),
            ("two Content-Length: 5", b"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                                      b"Content-Length: 5\r\n\r\nhello"),
            ("HTTP/1.0 chunked", b"POST /a HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 b"5\r\nhello\r\n0\r\n\r\n"),
            ("Host with a space", b"GET /a HTTP/1.1\r\nHost: gate.test evil.example\r\n\r\n"),
            ("Host with a slash", b"GET /a HTTP/1.1\r\nHost: gate.test/evil\r\n\r\n"),
            ("Host with a comma", b"GET /a HTTP/1.1\r\nHost: gate.test,evil.example\r\n\r\n"),
        ]
        for name, data in cases:
            with self.subTest(name):
                before = len(self.upstream.requests)
                responses, reader = exchange(self.g.port, data, count=2)
                self.assertEqual([r.status for r in responses], [400])
                self.assertTrue(reader.closed)
                self.assertEqual(self.forwarded_paths(before), [])
        self.assert_alive()

    def test_folded_line_stays_inside_its_field(self):
        before = len(self.upstream.requests)
        data = (b"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nX-A: a\r\n"
                b" Transfer-Encoding: chunked\r\n\r\nabc")
        responses, _ = exchange(self.g.port, data)
        self.assertEqual([r.status for r in responses], [200])
        sent = self.upstream.requests[before]
        self.assertIsNone(sent["headers"]["Transfer-Encoding"])
        self.assertEqual(sent["body"], b"abc")

    def test_broken_chunk_size_does_not_end_the_gate(self):
        data = (b"POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                b"ffffffffffffffffff\r\n")
        responses, reader = exchange(self.g.port, data, count=2)
        # The head was good, so the request may have started towards the target; its body was
        # not, so the answer is an error and the connection ends.
        self.assertEqual(len(responses), 1)
        self.assertIn(responses[0].status, (400, 502))
        self.assertTrue(reader.closed)
        self.assert_alive()


class MethodsAndTargets(HostileTest):
    def test_malformed_request_lines_are_refused(self):
        cases = [
            ("NUL in the method", b"G\x00T /a HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("blank in the method", b"GE T /a HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("relative target", b"GET a HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("malformed escape", b"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("DEL in the target", b"GET /a\x7fb HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("CONNECT", b"CONNECT evil.example:443 HTTP/1.1\r\nHost: evil.example:443\r\n\r\n"),
            ("HTTP/2.0 over text", b"GET /a HTTP/2.0\r\nHost: x\r\n\r\n"),
            ("HTTP/0.9", b"GET /a\r\n\r\n"),
        ]
        before = len(self.upstream.requests)
        for name, data in cases:
            with self.subTest(name):
                responses, reader = exchange(self.g.port, data, count=2)
                self.assertEqual([r.status for r in responses], [400])
                self.assertTrue(reader.closed)
        self.assertEqual(self.forwarded_paths(before), [])
        self.assert_alive()

    def test_unknown_and_long_methods_are_the_target_s_to_judge(self):
        before = len(self.upstream.requests)
        for method in (b"get", b"PURGE", b"A" * 20000):
            responses, _ = exchange(self.g.port, method + b" /m HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(len(responses), 1)
            # The recording target answers 501 (or 414 for the long line) for what it cannot do.
            self.assertIn(responses[0].status, (501, 414))
        # They reached the target, whose recorder keeps only the methods it knows.
        self.assertEqual(self.forwarded_paths(before), [])
        self.assert_alive()

    def test_absolute_form_goes_to_the_target_not_the_named_host(self):
        before = len(self.upstream.requests)
        responses, _ = exchange(self.g.port, b"GET http://evil.example:81/abs?q=1 HTTP/1.1\r\n"
                                             b"Host: gate.test\r\n\r\n")
        self.assertEqual([r.status for r in responses], [200])
        self.assertEqual(self.forwarded_paths(before), ["/abs?q=1"])


class Limits(HostileTest):
    def test_two_mebibytes_of_headers_get_431(self):
        filler = b"".join(b"X-Fill-%d: %s\r\n" % (i, b"v" * 1000) for i in range(2048))
        before = len(self.upstream.requests)
        responses, reader = exchange(self.g.port, get("/big", extra=filler), count=2, timeout=30)
        self.assertEqual([r.status for r in responses], [431])
        self.assertTrue(reader.closed)
        self.assertEqual(self.forwarded_paths(before), [])
        self.assert_alive()

    def test_one_long_header_line_past_the_limit_gets_431(self):
        responses, _ = exchange(self.g.port, get("/big", extra=b"X-Long: " + b"a" * (2 << 20) + b"\r\n"),
                                timeout=30)
        self.assertEqual([r.status for r in responses], [431])
        self.assert_alive()

    def test_a_thousand_fields_still_get_a_challenge_and_one_more_gets_431(self):
        for fields, status in ((1000, 200), (1001, 431)):
            with self.subTest(fields=fields):
                filler = b"".join(b"X-%d: v\r\n" % i for i in range(fields - 2))
                data = (b"POST /.vantral/x/cmd/quorvin/api/make-challenge HTTP/1.1\r\nHost: x\r\n"
                        b"Content-Length: 0\r\n" + filler + b"\r\n")
                # After the 431 the connection ends: a second answer is waited for in vain.
                responses, reader = exchange(self.g.port, data, count=1 if status == 200 else 2,
                                             timeout=30)
                self.assertEqual([r.status for r in responses], [status])
                if status == 200:
                    self.assertRegex(responses[0].body,
                                     rb'^\{"challenge":"[0-9a-f]{64}","difficulty":4\}\n$')
                else:
                    self.assertTrue(reader.closed)
        self.assert_alive()


class Pipelining(HostileTest):
    def test_pipelined_requests_are_answered_in_order(self):
        data = (get("/one") + b"POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                + b"POST /.vantral/x/cmd/quorvin/api/make-challenge HTTP/1.1\r\nHost: x\r\n"
                  b"Content-Length: 0\r\n\r\n"
                + get("/four", extra=b"Connection: close\r\n"))
        before = len(self.upstream.requests)
        responses, reader = exchange(self.g.port, data, count=5)
        self.assertEqual([r.status for r in responses], [200, 200, 200, 200])
        self.assertTrue(responses[2].body.startswith(b'{"challenge":'))
        self.assertTrue(reader.closed)
        self.assertEqual(self.forwarded_paths(before), ["/one", "/two", "/four"])
        self.assertEqual(self.upstream.requests[before + 1]["body"], b"hello")


if __name__ == "__main__":
    unittest.main()
