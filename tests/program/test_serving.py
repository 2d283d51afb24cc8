"""The running server over loopback, with raw socket clients and curl."""

import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webserver_process as wp  # noqa: E402

PAGE = b"<!doctype html>\n<title>fixture</title>\n<p>served from the fixture</p>\n"
# CR LF line ends and a last line without one: served with line feeds only, one added at the end.
NOTES_ON_DISK = b"line one\r\nline two\r\nlast line"
NOTES_SERVED = b"line one\nline two\nlast line\n"
STYLE = b"body { color: teal; }\n"
CANARY = b"CANARY outside the content folder\n"
MIB = 1024 * 1024
# Bigger than any send buffer the kernel grants, so a client can leave while it is being sent.
BIG_FILE = b"".join(b"%07d 0123456789abcdefghijklmnopqrstuvwxyz\n" % n for n in range(170000))


class ServerCase(unittest.TestCase):
    def setUp(self):
        self.new_workspace()

    def new_workspace(self):
        self.workspace = wp.Workspace()
        self.addCleanup(self.workspace.remove)
        for name, content in (("repo/portal.htm", PAGE), ("repo/notes.txt", NOTES_ON_DISK),
                              ("repo/style.css", STYLE)):
            self.workspace.write(name, content)
        self.program = None

    def start(self):
        self.program = wp.Program(self.workspace)
        self.addCleanup(self.program.kill)
        self.program.wait_until_serving()

    def stop(self):
        self.assertEqual(self.program.stop(), 0, self.program.stderr().decode(errors="replace"))
        return self.program.stdout()

    def assertStillServing(self):
        self.assertIsNone(self.program.process.poll(), "the server has ended")
        self.assertEqual(wp.exchange(b"GET / HTTP/1.1\r\n\r\n"), wp.response(PAGE))


class ResponsesOnTheWire(ServerCase):
    def test_default_page_exact_bytes(self):
        self.start()
        reply = wp.exchange(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:8085\r\n\r\n")
        self.assertEqual(reply, wp.response_head(70) + PAGE)
        self.stop()

    def test_responses(self):
        cases = [
            ("file with CR LF and no final line end", b"GET /notes.txt HTTP/1.1\r\n\r\n",
             wp.response(NOTES_SERVED)),
            ("missing file", b"GET /missing.htm HTTP/1.1\r\n\r\n", wp.response(b"")),
            ("style sheet", b"GET /style.css HTTP/1.1\r\n\r\n", wp.response(STYLE, b"text/css")),
            ("echo without a body: nothing beyond the length",
             b"GET /status HTTP/1.1\r\nHost: x\r\n\r\n", wp.echo(b"status")),
            ("echo of a css target without a dot", b"GET /css HTTP/1.1\r\n\r\n",
             wp.response(b"css", b"text/css")),
            ("echo of a text/plain body",
             b"POST /send HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n\r\n"
             b"hello\r\nsecond one",
             wp.echo(b"hello\nsecond one\n")),
            ("echo of target and body", b"GET /say HTTP/1.1\r\nContent-Length: 10\r\n\r\nhi, there\n",
             wp.echo(b"sayhi, there\n")),
        ]
        self.start()
        for name, request, expected in cases:
            with self.subTest(name):
                self.assertEqual(wp.exchange(request), expected)
        self.stop()


class ConsoleTrace(ServerCase):
    def test_exact_trace_of_one_answered_request(self):
        cases = [
            ("file", b"GET /notes.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
             b"GET /notes.txt HTTP/1.1\nHost: 127.0.0.1\n\n",
             b"\n  fileName: notes.txt\n  size: 9\n", wp.response(NOTES_SERVED)),
            ("echo", b"POST /send HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
             b"POST /send HTTP/1.1\nContent-Length: 5\n\nhello\n",
             b"\n  Message: hello\n  size: 5\n", wp.echo(b"hello\n")),
            # Two line feeds in a row end one line, so the message is one line.
            ("missing file", b"GET /gone.htm HTTP/1.0\n\n", b"GET /gone.htm HTTP/1.0\n",
             b"\n  fileName: gone.htm\n  size: 8\nUnable to open file\n", wp.response(b"")),
            ("echo without a body", b"GET /ping HTTP/1.0\r\n\r\n", b"GET /ping HTTP/1.0\n\n",
             b"\n  fileName: ping\n  size: 4\n", wp.echo(b"ping")),
        ]
        for name, request, message_text, details, response in cases:
            with self.subTest(name):
                self.new_workspace()
                self.start()
                self.assertEqual(wp.exchange(request), response)
                trace = self.stop()
                expected = (wp.STARTED + wp.SEPARATOR
                            + b"\n\n  Received a request:" + wp.RULE + message_text + wp.RULE
                            + b"  Message details:" + wp.RULE + details
                            + b"\n\n  response message:" + wp.RULE + response + wp.FINISHED)
                self.assertEqual(trace, expected)


class Arrival(ServerCase):
    def test_late_and_split_requests_are_answered_whole(self):
        cases = [
            ("request sent 30 ms after connecting",
             [0.03, b"GET /notes.txt HTTP/1.1\r\n\r\n"], wp.response(NOTES_SERVED)),
            ("declared body sent 5 ms after the head",
             [b"POST /send HTTP/1.1\r\nContent-Length: 11\r\n\r\n", 0.005, b"hello there"],
             wp.echo(b"hello there\n")),
            ("head in pieces 20 ms apart",
             [b"GET /notes", 0.02, b".txt HTTP/1.1\r\nHost: x\r\n", 0.02, b"\r\n"],
             wp.response(NOTES_SERVED)),
        ]
        self.start()
        for name, steps, expected in cases:
            with self.subTest(name):
                with wp.connect() as client:
                    for step in steps:
                        if isinstance(step, float):
                            time.sleep(step)
                        else:
                            client.sendall(step)
                    self.assertEqual(wp.read_to_end(client), expected)
        self.stop()

    def test_client_that_closes_its_side_after_part_of_a_head_is_answered_from_that_part(self):
        self.start()
        with wp.connect() as client:
            client.sendall(b"GET /notes.txt HTTP/1.1\r\nHost: x\r\n")
            began = time.monotonic()
            client.shutdown(socket.SHUT_WR)
            self.assertEqual(wp.read_to_end(client), wp.response(NOTES_SERVED))
        print("\n  answered %.3f s after the client closed its side" % (time.monotonic() - began),
              file=sys.stderr)
        self.stop()

    def test_client_sending_nothing_is_closed_unanswered_without_holding_the_next(self):
        self.start()
        silent = wp.connect()
        self.addCleanup(silent.close)
        connected = time.monotonic()
        next_client = wp.connect()
        self.addCleanup(next_client.close)
        sent = time.monotonic()
        next_client.sendall(b"GET /notes.txt HTTP/1.1\r\n\r\n")
        self.assertEqual(wp.read_to_end(next_client), wp.response(NOTES_SERVED))
        answered = time.monotonic()
        self.assertEqual(silent.recv(1), b"")
        print("\n  next client answered %.3f s after sending; the silent one was closed within"
              " %.3f s" % (answered - sent, answered - connected), file=sys.stderr)
        self.assertLess(answered - sent, 1.0)

        trace = self.stop()
        # The silent connection shows its separator line and nothing else: before the request,
        # or after its answer where the system hands over a connection only once it sends.
        answered = wp.SEPARATOR + b"\n\n  Received a request:"
        self.assertTrue(trace.startswith(wp.STARTED + wp.SEPARATOR + answered)
                        or (trace.startswith(wp.STARTED + answered)
                            and trace.endswith(wp.SEPARATOR)), trace[:400])

    def test_two_requests_sent_together_get_one_response(self):
        self.start()
        reply = wp.exchange(b"GET /notes.txt HTTP/1.1\r\n\r\nGET /style.css HTTP/1.1\r\n\r\n")
        self.assertEqual(reply, wp.response(NOTES_SERVED))
        trace = self.stop()
        self.assertIn(b"GET /notes.txt HTTP/1.1\n\nGET /style.css HTTP/1.1\n\n" + wp.RULE, trace)
        self.assertEqual(trace.count(b"\n\n  response message:"), 1)


class Abuse(ServerCase):
    def test_client_resetting_during_a_large_response_leaves_the_server_serving(self):
        self.workspace.write("repo/big.txt", BIG_FILE)
        self.start()
        self.assertEqual(wp.exchange(b"GET /big.txt HTTP/1.1\r\n\r\n"), wp.response(BIG_FILE))
        for _ in range(2):
            client = wp.connect(receive_buffer=4096)
            client.sendall(b"GET /big.txt HTTP/1.1\r\n\r\n")
            self.assertTrue(client.recv(1000).startswith(b"HTTP/1.0 200 OK\n"))
            wp.reset(client)
            self.assertStillServing()
        self.stop()

    def test_enter_mid_response_to_a_slow_reader_traces_how_much_was_sent(self):
        big = wp.numbered_text(16 * MIB)
        self.workspace.write("repo/big.txt", big)
        self.start()
        client = wp.connect(receive_buffer=65536)
        self.addCleanup(client.close)
        client.sendall(b"GET /big.txt HTTP/1.1\r\n\r\n")
        # About 2 MB/s for a second, then nothing until the program has ended.
        received = bytearray()
        began = time.monotonic()
        while time.monotonic() - began < 1.0:
            received += client.recv(65536)
            time.sleep(0.03)
        trace = self.stop()
        try:
            while chunk := client.recv(262144):
                received += chunk
        except ConnectionResetError:
            pass
        whole = wp.response(big)
        self.assertTrue(whole.startswith(received))
        # The count is what the server handed to the system; the reset drops what the system
        # held of it, at most a send buffer.
        cuts = wp.response_cuts(trace)
        self.assertEqual([in_all for _, in_all in cuts], [len(whole)], trace[-500:])
        sent = cuts[0][0]
        self.assertLess(sent, len(whole))
        self.assertGreaterEqual(sent, len(received))
        self.assertLessEqual(sent - len(received), wp.send_buffer_bound())
        print("\nEnter mid-16 MiB: %d bytes sent, %d received" % (sent, len(received)))

    def test_request_over_1_mib_is_cut_at_1_mib_and_answered(self):
        self.start()
        line = b"x" * 63 + b"\n"
        body = line * (3 * MIB // 2 // len(line))
        head = b"POST /upload HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body)
        client = wp.connect()
        self.addCleanup(client.close)
        failures = []

        def send_everything():
            try:
                client.sendall(head + body)
            except OSError as error:
                failures.append(error)

        sender = threading.Thread(target=send_everything, daemon=True)
        sender.start()
        reply = wp.read_to_end(client)
        sender.join(wp.IO_TIMEOUT)

        head_end = reply.index(b"\n\n") + 2
        self.assertEqual(reply[:head_end], wp.response_head(len(reply) - head_end, b"text/plain"))
        content = reply[head_end:]
        # The message, head lines included, holds at most 1 MiB; the echo is its body lines, the
        # last one cut where the limit fell.
        self.assertLessEqual(len(content), MIB)
        # A sanitized server may spend the request's 3 s before 1 MiB has come, and then echoes
        # what came by then.
        if not os.environ.get("WEBSERVER_SANITIZED"):
            self.assertGreater(len(content), MIB - 4096)
        self.assertTrue(content.endswith(b"\n") and body.startswith(content[:-1]))
        self.assertStillServing()
        self.stop()


class RefusedTargets(ServerCase):
    def test_refused_targets_open_nothing(self):
        for name in ("x.htm", "b.txt", "repo/sub\\x.txt", "repo/sub/x.txt", "repo/c:x.txt",
                     "repo/secret.txt", "repo/dir.d/inside.txt", "repo/a/keep"):
            self.workspace.write(name, CANARY)
        self.workspace.write("repo/a..b.txt", b"two dots are a name\n")
        refused = [b"../x.htm", b"a/../../b.txt", b"sub\\x.txt", b"c:x.txt", b"secret.txt\0.htm",
                   b".", b"dir.d", b"a/..", b"/x.htm"]
        self.start()
        for target in refused:
            with self.subTest(target=target):
                reply = wp.exchange(b"GET /" + target + b" HTTP/1.1\r\n\r\n")
                self.assertEqual(reply, wp.response(b""))
        with self.subTest("a name with two dots in it is served"):
            reply = wp.exchange(b"GET /a..b.txt HTTP/1.1\r\n\r\n")
            self.assertEqual(reply, wp.response(b"two dots are a name\n"))
        trace = self.stop()
        self.assertEqual(trace.count(b"Unable to open file\n"), len(refused))
        self.assertNotIn(b"CANARY", trace)


class WhyNotServed(ServerCase):
    def test_each_unservable_target_is_named_once_on_standard_error_with_its_reason(self):
        def looked_at(name):
            return wp.program_path(self.workspace.repo, name)

        os.mkdir(os.path.join(self.workspace.repo, "dir.htm"))
        requests = [b"favicon.ico", b"notes.txt", b"favicon.ico", b"app.js?v=2", b"dir.htm",
                    b"../x.htm", b"favicon.ico", b"status"]
        self.start()
        # The help is written once the opener has run, and a request can be answered before it.
        self.program.wait_for_error_lines(wp.how_to_use(self.workspace.repo).count(b"\n"))
        for target in requests:
            wp.exchange(b"GET /" + target + b" HTTP/1.1\r\n\r\n")
        trace = self.stop()
        said = self.program.stderr()
        said = said[said.index(b"webserver: not served:"):]
        self.assertEqual(said, b"".join(wp.console_lines(message) for message in (
            "webserver: not served: favicon.ico (looked for %s): no such file"
            % looked_at("favicon.ico"),
            "webserver: not served: app.js?v=2 (looked for %s): no such file; the name is used"
            " verbatim: what follows \"?\" is part of it and \"%%\" escapes are not decoded"
            % looked_at("app.js?v=2"),
            "webserver: not served: dir.htm (looked for %s): it is a folder" % looked_at("dir.htm"),
            "webserver: not served: ../x.htm (would be %s): the name is refused: a piece of it is"
            " dots alone, which could climb out of the content folder" % looked_at("../x.htm"))))
        # The trace itself says what it always said, once per request that found no file.
        self.assertEqual(trace.count(b"\nUnable to open file\n"), 6)
        self.assertNotIn(b"not served", trace)


class Curl(ServerCase):
    def fetch(self, path, options):
        return subprocess.run(["curl", "--silent", "--show-error", "--max-time", "10",
                               "--noproxy", "*", *options, wp.URL + path],
                              capture_output=True, timeout=wp.IO_TIMEOUT)

    def test_curl_fetches_the_default_page_and_a_file_and_posts_a_message(self):
        self.start()
        post = ["--header", "Content-Type: text/plain", "--data-binary", "a message"]
        for path, options, expected in (("/", [], PAGE), ("/notes.txt", [], NOTES_SERVED),
                                        ("/style.css", [], STYLE),
                                        ("/echo", post, b"a message\n")):
            with self.subTest(path=path):
                result = self.fetch(path, options)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, expected)
        self.stop()


if __name__ == "__main__":
    wp.take_command_line(sys.argv)
    unittest.main()
