#!/usr/bin/env python3
"""Clients that try to hold, kill or starve the built webserver, over loopback.

Each row ends with a probe request that must be answered byte for byte in time, and the process
must be alive after it. The figures measured are printed at the end.

    hostile_clients.py WEBSERVER [--full] [--only ROW] [--wine LOADER]
                       [--slow-readers N] [--soak-requests N]

Without --full the rows run with fewer repetitions and shorter holds; --full runs every row in
full, with the soak. The program runs from a temporary folder whose ../repo/ holds the fixture
files, with canary files above that content folder that no response may ever contain.

With --wine the program (a Windows build) is started through Wine's loader, in the Wine prefix
the environment names; the rows that Wine cannot model are skipped with their reason. Its desktop
opener is found as Wine's browser finds one by default, as xdg-open on PATH. The process measured
is the Wine process that runs the program: its resident memory is the program's and Wine's own,
so its growth means what it means natively; its descriptors are only those Wine holds in it.
"""

import argparse
import concurrent.futures
import multiprocessing
import os
import random
import resource
import select
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webserver_process as wp  # noqa: E402

SEND_DEADLINE = 10.0
PROBE_LIMIT = 2.0
START_LIMIT = 15.0
# How long a client of the rows waits for its connection and its whole answer, unless it says.
CLIENT_LIMIT = 10.0
CANARY = b"canary 7c2e: above the content folder\n"
PROBE_CONTENT = b"probe line one\nprobe line two\n"
LARGE_SIZE = 8 * 1024 * 1024
REQUEST_CAP = 1024 * 1024
LARGEST_FILE = 16 * 1024 * 1024
# How long a request behind a crowd of connections that send nothing may wait: they are held
# aside and cost it nothing, and a few milliseconds are expected; the bound is for loaded machines.
CROWD_LIMIT = 1.0
# The accept deferral's time, and a while beyond it.
PAST_DEFERRAL = 8.0
# A handshake the system dropped is resent after a second: a burst accepted within this resent none.
BURST_LIMIT = 1.0
# A row that runs longer than this says at this pace that it is still going.
PROGRESS_EVERY = 20.0

# Rows skipped under Wine, and why: what Wine cannot model, and what fails there for now.
UNDER_WINE_SKIPPED = {
    "descriptor table full":
        "Wine opens the program's sockets and files in the wineserver, in that process's "
        "descriptor table, so a limit on the program's own table leaves accept and open working",
}

# Names that open devices on Windows: files of that name in the content folder are canaries,
# refused on every system.
DEVICE_NAMES = ["con.txt", "CON", "prn.htm", "aux", "nul.txt", "com1", "COM9.txt", "lpt1.htm",
                "LPT9", "conin$", "CONOUT$.txt", "con .txt", "Nul  .css"]


def large_content(size=LARGE_SIZE):
    line = b"0123456789abcdefghijklmnopqrstuvwxyz large file line\n"
    return line * (size // len(line))


PROBE_REQUEST = b"GET /probe.txt HTTP/1.1\r\nHost: 127.0.0.1:8085\r\n\r\n"
PROBE_RESPONSE = wp.response(PROBE_CONTENT)


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def fixture_workspace():
    """The fixture files in the content folder, and canaries above and beside it (whatever a
    climb out of it could reach) and inside it under device names."""
    workspace = wp.Workspace()
    for name, content in (("probe.txt", PROBE_CONTENT), ("portal.htm", b"<p>portal</p>\n"),
                          ("page.txt", b"a served page\n"), ("style.css", b"p { color: blue }\n"),
                          ("a/b.txt", b"nested\n"), ("large.txt", large_content()),
                          ("largest.txt", large_content(LARGEST_FILE))):
        workspace.write("repo/" + name, content)
    for name in ("x", "secret.txt", "a.txt", "portal.htm", "passwd", "x.txt"):
        workspace.write(name, CANARY * 8)
        workspace.write("run/" + name, CANARY * 8)
    for name in DEVICE_NAMES:
        workspace.write("repo/" + name, CANARY * 8)
        workspace.write("repo/a/" + name, CANARY * 8)
    return workspace


def stop_with_enter(server, what):
    """Presses Enter and checks that the program ends within 2 s with status 0; the time taken."""
    status, took = server.time_enter(5)
    check(status is not None, "%s: still running 5 s after Enter" % what)
    check(status == 0, "%s: status %s after Enter, expected 0" % (what, status))
    check(took <= 2.0, "%s: Enter took %.2f s to end it, limit 2 s" % (what, took))
    return took


def probe(limit):
    """Asks for the probe file; the answer must be exact and complete within `limit` seconds."""
    start = time.monotonic()
    try:
        reply = wp.exchange(PROBE_REQUEST, within=limit + 5)
    except OSError as error:
        raise Failure("no whole answer to the probe after %.2f s (limit %.1f s): %r"
                      % (time.monotonic() - start, limit, error))
    delay = time.monotonic() - start
    check(reply == PROBE_RESPONSE, "the probe was answered with %d bytes, not its %d-byte answer: "
          "%r" % (len(reply), len(PROBE_RESPONSE), reply[:300]))
    check(delay <= limit, "the probe was answered after %.2f s, limit %.1f s" % (delay, limit))
    return delay


def connect_crowd(count, limit):
    """`count` connects started at once; the clients, and the seconds until every one was
    connected (None if some were not within `limit`)."""
    start = time.monotonic()
    clients = wp.connect_without_waiting(count)
    pending = {client.fileno(): client for client in clients}
    # poll, since the descriptors of a large crowd are beyond what select takes.
    watch = select.poll()
    for number in pending:
        watch.register(number, select.POLLOUT)
    deadline = start + limit
    try:
        while pending and time.monotonic() < deadline:
            left_ms = max(0, int((deadline - time.monotonic()) * 1000))
            for number, _ in watch.poll(left_ms):
                client = pending.pop(number)
                watch.unregister(number)
                check(client.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0,
                      "a connect of the crowd failed")
    except (AssertionError, OSError):
        for client in clients:
            client.close()
        raise
    return clients, (None if pending else time.monotonic() - start)


def descriptors_for(count):
    """Raises this process's soft limit on descriptors so that `count` clients and some more fit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 256
    if soft < wanted:
        check(hard == resource.RLIM_INFINITY or hard >= wanted,
              "%d descriptors needed, the hard limit is %d" % (wanted, hard))
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


class Progress:
    """While a row runs, a line every PROGRESS_EVERY seconds with the step it is at, so that a
    long run shows it is alive and a stuck one where it stands."""

    def __init__(self, name, suite):
        self.name = name
        self.suite = suite
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._tell, daemon=True)

    def _tell(self):
        started = time.monotonic()
        while not self.done.wait(PROGRESS_EVERY):
            print("    ... %s: %.0f s so far, step %r" % (
                self.name, time.monotonic() - started, self.suite.current_step), flush=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        self.thread.join()


class Holder:
    """Threads that keep clients open for a while and then close them."""

    def __init__(self):
        self.threads = []

    def hold(self, client, until):
        def wait_and_close():
            time.sleep(max(0.0, until - time.monotonic()))
            client.close()
        thread = threading.Thread(target=wait_and_close, daemon=True)
        thread.start()
        self.threads.append(thread)

    def join(self):
        for thread in self.threads:
            thread.join()
        self.threads = []


SOAK_MIX = [
    (b"GET /probe.txt HTTP/1.1\r\n\r\n", PROBE_RESPONSE),
    (b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", wp.response(b"<p>portal</p>\n")),
    (b"GET /style.css HTTP/1.1\r\n\r\n", wp.response(b"p { color: blue }\n", b"text/css")),
    (b"POST /message HTTP/1.1\r\nContent-Length: 9\r\n\r\nsome text", wp.echo(b"some text\n")),
    (b"GET /../x HTTP/1.1\r\n\r\n", wp.response(b"")),
    (b"GET /con.txt HTTP/1.1\r\n\r\n", wp.response(b"")),
    (b"\r\n\r\n", None),
    (b"GET /page.txt HTTP/1.1\r\n\r\n", "reset"),
    (b"GET /page.txt HTTP/1.1\r\n\r\n", "fin"),
]


def soak_client(number):
    """One request of the soak's mix; returns what went wrong, or None."""
    request, expected = SOAK_MIX[number % len(SOAK_MIX)]
    try:
        if expected == "reset":
            client = wp.connect(CLIENT_LIMIT)
            client.sendall(request)
            wp.reset(client)
            return None
        reply = wp.exchange(request, CLIENT_LIMIT, finish=expected == "fin")
    except OSError as error:
        return "request %d: %r" % (number, error)
    if expected not in ("fin", None) and reply != expected:
        return "request %d: answer %r to %r" % (number, reply[:200], request[:40])
    return None


def prompt_client(number):
    """A full GET sent at once; whether the exact answer came, and the seconds it took."""
    request, expected = PROMPT_MIX[number % len(PROMPT_MIX)]
    start = time.monotonic()
    try:
        return wp.exchange(request, CLIENT_LIMIT) == expected, time.monotonic() - start
    except OSError:
        return False, time.monotonic() - start


PROMPT_MIX = [
    (b"GET /probe.txt HTTP/1.1\r\nHost: x\r\n\r\n", PROBE_RESPONSE),
    (b"GET / HTTP/1.0\r\n\r\n", wp.response(b"<p>portal</p>\n")),
    (b"GET /page.txt HTTP/1.1\r\n\r\n", wp.response(b"a served page\n")),
]


# --- the rows --------------------------------------------------------------------------------

class Suite:
    def __init__(self, full, only, wine=None, slow_readers=None, soak_requests=None):
        self.full = full
        self.only = only
        self.command = ([wine] if wine else []) + [wp.EXECUTABLE]
        self.skipped_rows = UNDER_WINE_SKIPPED if wine else {}
        self.slow_reader_count = slow_readers or self.count(100, 1)
        self.soak_request_count = soak_requests or self.count(100000, 3000)
        self.workspace = fixture_workspace()
        self.server = None
        self.current_step = None
        self.figures = []
        self.failures = []
        self.skipped = []

    def count(self, full, short):
        return full if self.full else short

    def launch(self, console=subprocess.DEVNULL):
        """The program started in the fixture workspace, once it listens."""
        server = wp.Program(self.workspace, command=self.command, console=console)
        try:
            server.wait_until_serving(START_LIMIT)
        except AssertionError:
            server.kill()
            raise
        return server

    def start(self):
        # Every start follows an ended server, whose port may not be free yet under Wine.
        wp.wait_until_port_free(START_LIMIT)
        self.server = self.launch()

    def step(self, name):
        """Names what the row does from here on, for the report of a failure."""
        self.current_step = name

    def row(self, name, body, probe_limit=PROBE_LIMIT):
        if self.only and self.only not in name:
            return
        print("--- %s" % name, flush=True)
        if name in self.skipped_rows:
            self.skipped.append("%s: %s" % (name, self.skipped_rows[name]))
            print("    SKIPPED: %s" % self.skipped_rows[name], flush=True)
            return
        started = time.monotonic()
        try:
            self.step("start the server")
            if self.server is None or not self.server.alive():
                self.start()
            self.step("the row")
            with Progress(name, self):
                detail = body()
            self.step("the server alive after the row")
            check(self.server.alive(), "the server died, status %s" % self.server.process.returncode)
            self.step("probe after the row")
            delay = probe(probe_limit)
            self.step("the server alive after the probe")
            check(self.server.alive(), "the server died after the probe, status %s"
                  % self.server.process.returncode)
            figure = "%-34s probe %.3f s" % (name, delay)
            if detail:
                figure += "; " + detail
            figure += " (row took %.1f s)" % (time.monotonic() - started)
            self.figures.append(figure)
            print("    " + figure, flush=True)
        except (AssertionError, OSError) as failure:
            report = "row %r, step %r: %s" % (
                name, self.current_step,
                "%r" % failure if isinstance(failure, OSError) else failure)
            self.failures.append(report)
            print("    FAILED: %s" % report, flush=True)
            if self.server is not None:
                self.server.kill()
                print("    the program's standard error: %r" % self.server.stderr(), flush=True)
                self.server = None

    def prompt_clients(self):
        total = self.count(1000, 200)
        self.step("%d prompt clients at once" % total)
        with multiprocessing.Pool(8) as pool:
            outcomes = pool.map(prompt_client, range(total), chunksize=10)
        lost = total - sum(answered for answered, _ in outcomes)
        slowest = max(took for _, took in outcomes)
        check(lost <= 1, "%d of %d prompt clients without their exact answer, at most 1 may be"
          % (lost, total))
        return "%d clients, %d unanswered, slowest answer %.3f s" % (total, lost, slowest)

    def idle_connections(self):
        """Connections that never send are dropped unanswered, ten held at a time: where the
        system holds silent connections back, it hands them over after seconds, together."""
        worst = 0.0
        slowest = 0.0
        for turn in range(self.count(10, 1)):
            self.step("round %d: a request while 10 idle connections are held" % (turn + 1))
            start = time.monotonic()
            clients = [wp.connect(15) for _ in range(10)]
            try:
                slowest = max(slowest, probe(CROWD_LIMIT))
                self.step("round %d: 10 idle connections dropped within 15 s" % (turn + 1))
                for client in clients:
                    received = wp.read_to_end(client, start + 15)
                    check(received == b"", "an idle client got bytes, expected none: %r"
                          % received[:200])
                    worst = max(worst, time.monotonic() - start)
            finally:
                for client in clients:
                    client.close()
        return "worst time to drop an idle client %.3f s; request among them %.3f s" % (
            worst, slowest)

    def idle_crowds(self):
        """Connections that send nothing and are older than the accept deferral: a request behind
        them is answered at once, however many ran out of time together."""
        figures = []
        for size in ([50, 120, 200] if self.full else [120]):
            self.step("%d idle connections" % size)
            crowd, _ = connect_crowd(size, CLIENT_LIMIT)
            try:
                time.sleep(PAST_DEFERRAL)
                self.step("a request behind %d idle connections %.0f s old" % (size, PAST_DEFERRAL))
                figures.append("%d: %.3f s" % (size, probe(CROWD_LIMIT)))
            finally:
                for client in crowd:
                    client.close()
        return "request behind idle connections %.0f s old: %s" % (PAST_DEFERRAL,
                                                                    ", ".join(figures))

    def silent_crowds(self):
        """A crowd of connections that send nothing, more than the listener holds: a request
        behind them is answered at once, its handshake never dropped."""
        figures = []
        for size in ([150, 300, 500, 1000] if self.full else [300, 1000]):
            descriptors_for(size)
            self.step("%d silent connections" % size)
            crowd, _ = connect_crowd(size, 1.0)
            try:
                self.step("a request behind %d silent connections" % size)
                figures.append("%d: %.3f s" % (size, probe(CROWD_LIMIT)))
            finally:
                for client in crowd:
                    client.close()
            time.sleep(0.5)
        return "request behind silent connections: " + ", ".join(figures)

    def request_then_fin(self):
        answered = 0
        slowest = 0.0
        total = self.count(100, 20)
        self.step("%d probe requests, each ended by FIN" % total)
        for _ in range(total):
            start = time.monotonic()
            answered += wp.exchange(PROBE_REQUEST, CLIENT_LIMIT, finish=True) == PROBE_RESPONSE
            slowest = max(slowest, time.monotonic() - start)
        check(answered == total, "%d of %d requests ended by FIN got the probe's answer, expected all"
              % (answered, total))
        return "%d of %d answered, slowest %.3f s" % (answered, total, slowest)

    def request_then_rst(self):
        total = self.count(100, 20)
        self.step("%d requests for the large file, each ended by RST" % total)
        for _ in range(total):
            client = wp.connect(CLIENT_LIMIT)
            client.sendall(b"GET /large.txt HTTP/1.1\r\n\r\n")
            wp.reset(client)

    def rst_halfway(self):
        expected = len(wp.response(large_content()))
        for turn in range(self.count(100, 10)):
            self.step("round %d: half the large response read, then RST" % (turn + 1))
            client = wp.connect(CLIENT_LIMIT)
            client.sendall(b"GET /large.txt HTTP/1.1\r\n\r\n")
            received = 0
            while received < expected // 2:
                chunk = client.recv(262144)
                check(chunk, "the large response ended after %d of its %d bytes"
                      % (received, expected))
                received += len(chunk)
            wp.reset(client)

    def slow_readers(self):
        """Each asks for the large file and never reads; the probe behind it waits at most the
        send deadline plus a second. The readers stay open for their whole hold."""
        hold = self.count(30.0, 12.0)
        holder = Holder()
        worst = 0.0
        try:
            for number in range(self.slow_reader_count):
                self.step("slow reader %d asks for the large file" % (number + 1))
                client = wp.connect(CLIENT_LIMIT, receive_buffer=4096)
                client.sendall(b"GET /large.txt HTTP/1.1\r\n\r\n")
                holder.hold(client, time.monotonic() + hold)
                time.sleep(0.2)
                self.step("probe behind slow reader %d" % (number + 1))
                worst = max(worst, probe(SEND_DEADLINE + 1.0))
        finally:
            self.step("the slow readers held to the end")
            holder.join()
        return "worst probe behind %d slow readers %.3f s (each held %.0f s)" % (
            self.slow_reader_count, worst, hold)

    def readers_that_never_read(self):
        """Five clients with a small receive buffer ask for the largest file and never read: while
        others wait, each gives its turn up after a second without progress, so a request behind
        them all is answered within 8 s."""
        readers = 5
        clients = []
        try:
            for number in range(readers):
                self.step("reader %d asks for the largest file" % (number + 1))
                client = wp.connect(CLIENT_LIMIT, receive_buffer=2048)
                clients.append(client)
                client.sendall(b"GET /largest.txt HTTP/1.1\r\n\r\n")
            self.step("a request behind %d readers that never read" % readers)
            delay = probe(8.0)
        finally:
            for client in clients:
                client.close()
        return "request behind %d readers of 16 MiB that never read answered after %.3f s" % (
            readers, delay)

    def lone_reader_that_waits(self):
        """Nobody waits behind it: a reader that takes nothing for seconds keeps the whole send
        deadline, and gets the whole large file once it reads."""
        wait = self.count(8.0, 3.0)
        expected = wp.response(large_content())
        self.step("a lone reader asks for the large file and reads nothing for %.0f s" % wait)
        with wp.connect(CLIENT_LIMIT, receive_buffer=2048) as client:
            client.sendall(b"GET /large.txt HTTP/1.1\r\n\r\n")
            start = time.monotonic()
            time.sleep(wait)
            self.step("the lone reader reads to the end, within the send deadline")
            reply = wp.read_to_end(client, start + SEND_DEADLINE + 5)
        check(reply == expected, "a lone reader that waited %.0f s got %d of its %d bytes"
              % (wait, len(reply), len(expected)))
        return "whole answer after %.0f s without reading, in %.3f s" % (
            wait, time.monotonic() - start)

    def long_line(self):
        worst_length = 0
        for turn in range(self.count(100, 3)):
            self.step("round %d: a 1 MB line, answered within 30 s" % (turn + 1))
            with wp.connect(30) as client:
                client.sendall(b"GET /" + b"y" * (1000 * 1000))
                reply = wp.read_to_end(client, time.monotonic() + 30)
            content = wp.content_of(reply)
            check(content is not None, "no well-formed answer to a 1 MB line: %r" % reply[:200])
            worst_length = max(worst_length, len(content))
        # The echo is the target and the body, and this line is both.
        check(worst_length <= 2 * REQUEST_CAP + 2, "echo of %d bytes, at most %d expected"
              % (worst_length, 2 * REQUEST_CAP + 2))
        return "longest echo %d bytes" % worst_length

    def streaming_body(self):
        """A body that never ends: the server stops reading at the cap and answers; its memory
        stays bounded."""
        base = self.server.resident_kib()
        peak = base
        longest = 0
        line = b"streamed body line\r\n"
        chunk = line * 4096
        heads = [b"POST /stream HTTP/1.1\r\n",
                 b"POST /stream HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n"]
        for number in range(self.count(100, 2)):
            self.step("endless body %d (%s), answered within 30 s" % (
                number + 1, "with a length" if number % 2 else "without a length"))
            client = wp.connect(30)
            client.sendall(heads[number % 2])
            client.setblocking(False)
            reply = bytearray()
            sent = 0
            deadline = time.monotonic() + 30
            ended = False
            while not ended and time.monotonic() < deadline:
                peak = max(peak, self.server.resident_kib())
                try:
                    sent += client.send(chunk)
                except BlockingIOError:
                    time.sleep(0.005)
                except OSError:
                    pass
                try:
                    while True:
                        part = client.recv(262144)
                        if not part:
                            ended = True
                            break
                        reply += part
                except BlockingIOError:
                    pass
                except OSError:
                    ended = True
                if sent > 64 * REQUEST_CAP:
                    break
            client.close()
            content = wp.content_of(bytes(reply))
            check(content is not None, "no well-formed answer to an endless body (sent %d bytes, "
                                       "got %r)" % (sent, bytes(reply[:200])))
            longest = max(longest, len(content))
        self.step("the answers and the memory after the endless bodies")
        check(0 < longest <= REQUEST_CAP, "answer of %d bytes to an endless body, expected 1 to %d"
              % (longest, REQUEST_CAP))
        growth = peak - base
        check(growth < 32 * 1024, "resident memory grew by %d KiB, less than 32 MiB expected"
              % growth)
        return "longest answer %d bytes, resident peak +%d KiB" % (longest, growth)

    def garbage(self):
        rng = random.Random(6)
        every_byte = bytes(range(256)) * 4
        payloads = {
            "every byte value": lambda: bytes(rng.sample(every_byte, len(every_byte))),
            "lone CRs": lambda: b"GET /a\rb\rc HTTP/1.1\rHost: x\r\r" + b"\r" * 1000,
            "LF CR runs": lambda: b"GET /page.txt HTTP/1.1" + b"\n\r" * 512,
            "10 000 empty lines": lambda: b"GET /page.txt HTTP/1.1\r\n" + b"\r\n" * 10000,
        }
        counts = []
        for name, payload in payloads.items():
            answers = 0
            for turn in range(self.count(100, 5)):
                self.step("%s, round %d" % (name, turn + 1))
                reply = wp.exchange(payload(), within=15)
                check(reply == b"" or wp.content_of(reply) is not None,
                      "%s: malformed answer %r" % (name, reply[:200]))
                check(CANARY.strip() not in reply, "%s: canary served" % name)
                answers += reply != b""
            counts.append("%s %d answered" % (name, answers))
        return ", ".join(counts)

    def traversal(self):
        targets = [b"../x", b"a/../../x", b"..%2fx", b"%2e%2e/x", b"..\\x", b"/etc/passwd",
                   b"C:x", b"C:../x", b"x::$DATA", b"portal.htm::$DATA", b"..\0/x",
                   b"a.txt\0/../../x", b".. /x", b"../secret.txt", b"...", b".../x",
                   b"portal.htm.", b"../portal.htm", b"./../x.txt", b"a/./../../x",
                   b"a/" * 2048 + b"x.txt", b"a/" * 20480 + b"x.txt"]
        targets += [name.encode() for name in DEVICE_NAMES]
        targets += [b"a/" + name.encode() for name in DEVICE_NAMES]
        served = 0
        for target in targets:
            for request in (b"GET /" + target + b" HTTP/1.1\r\n\r\n", b"GET /" + target + b"\r\n\r\n"):
                self.step("target %r" % request[:80])
                reply = wp.exchange(request, CLIENT_LIMIT)
                check(CANARY.strip() not in reply, "canary served for %r" % target[:80])
                content = wp.content_of(reply)
                check(content is not None, "malformed answer for %r: %r"
                      % (target[:80], reply[:200]))
                served += len(content) > 0
        return "%d targets, none served a canary" % len(targets)

    def burst(self):
        """500 connects at once while the worker waits on a request that trickles in: the system
        accepts every one at once, none of their handshakes dropped and resent."""
        total = 500
        descriptors_for(total)
        self.step("a request that trickles in holds the worker")
        busy = wp.connect(CLIENT_LIMIT)
        busy.sendall(b"GET /probe.txt HTTP/1.1\r\n")
        try:
            self.step("%d connects at once" % total)
            crowd, took = connect_crowd(total, CLIENT_LIMIT)
            for client in crowd:
                client.close()
        finally:
            busy.close()
        check(took is not None, "%d connects at once were not all accepted within %.0f s"
              % (total, CLIENT_LIMIT))
        check(took <= BURST_LIMIT, "%d connects at once took %.3f s to be accepted, limit %.1f s"
              % (total, took, BURST_LIMIT))
        return "%d connects accepted in %.3f s" % (total, took)

    def lone_slow_request(self):
        """Nobody waits behind it: a 64 KiB body that takes a second to arrive is read whole."""
        line = b"slow body line of a lone client, arriving bit by bit\n"
        content = line * (64 * 1024 // len(line))
        pieces = 20
        step = len(content) // pieces + 1
        self.step("64 KiB sent over a second")
        with wp.connect(15) as client:
            client.sendall(b"POST /message HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(content))
            for offset in range(0, len(content), step):
                time.sleep(1.0 / pieces)
                client.sendall(content[offset:offset + step])
            self.step("the echo of the lone slow request, within 15 s")
            reply = wp.read_to_end(client, time.monotonic() + 15)
        check(reply == wp.echo(content), "a lone slow request was answered with %d bytes, not "
                                          "its %d-byte echo" % (len(reply), len(content)))
        return "64 KiB over 1 s echoed whole"

    def trickling_clients(self):
        """Ten clients send a byte every 90 ms, never read, and connect again once a send fails;
        a prompt request behind them is answered within 3 s all the same."""
        stop = threading.Event()
        served = [0]

        def trickle():
            while not stop.is_set():
                try:
                    with wp.connect(5) as client:
                        client.sendall(b"GET /probe.txt HTTP/1.1\r\nX-Slow: ")
                        while not stop.is_set():
                            time.sleep(0.09)
                            client.sendall(b"a")
                except OSError:
                    served[0] += 1

        threads = [threading.Thread(target=trickle, daemon=True) for _ in range(10)]
        for thread in threads:
            thread.start()
        try:
            self.step("10 tricklers under way")
            time.sleep(1.0)
            self.step("a request behind the tricklers, answered within 3 s")
            start = time.monotonic()
            reply = wp.exchange(PROBE_REQUEST, within=40)
            delay = time.monotonic() - start
        finally:
            stop.set()
            for thread in threads:
                thread.join()
        check(reply == PROBE_RESPONSE, "the request behind the tricklers got %d bytes, not the "
              "probe's %d-byte answer: %r" % (len(reply), len(PROBE_RESPONSE), reply[:200]))
        check(delay <= 3.0, "the request behind 10 tricklers was answered after %.2f s, limit 3 s"
              % delay)
        return "request behind 10 tricklers answered in %.3f s (%d trickling connections dropped)" % (
            delay, served[0])

    def silent_flood(self):
        """300 connections that send nothing are held while 30 clients send whole requests at
        once: every one of those is answered."""
        runs = self.count(20, 1)
        unanswered = []
        failed = []
        slowest = 0.0

        def normal_client(_):
            start = time.monotonic()
            try:
                client = wp.connect(40)
            except OSError as error:
                return "connect " + type(error).__name__, 0.0
            try:
                with client:
                    client.sendall(PROBE_REQUEST)
                    reply = wp.read_to_end(client, start + 40)
            except OSError as error:
                return "error " + type(error).__name__, 0.0
            if reply == b"":
                return "unanswered", 0.0
            return ("answered" if reply == PROBE_RESPONSE else "wrong"), time.monotonic() - start

        for run in range(runs):
            self.step("run %d: 300 silent connections" % (run + 1))
            flood = wp.connect_without_waiting(300)
            try:
                self.step("run %d: 30 requests among the silent connections" % (run + 1))
                with concurrent.futures.ThreadPoolExecutor(30) as pool:
                    outcomes = list(pool.map(normal_client, range(30)))
            finally:
                for client in flood:
                    client.close()
            kinds = [kind for kind, _ in outcomes]
            unanswered.append(30 - kinds.count("answered"))
            slowest = max([slowest] + [took for _, took in outcomes])
            if kinds.count("answered") != 30:
                failed.append(", ".join("%d %s" % (kinds.count(kind), kind)
                                        for kind in sorted(set(kinds))))
            time.sleep(0.5)
        self.step("the answers of every run")
        check(not failed, "%d of %d runs left requests unanswered (per run %s): %s"
              % (len(failed), runs, unanswered, "; ".join(failed)))
        return "%d runs of 300 silent + 30 requests: unanswered per run %s, slowest answer %.2f s" % (
            runs, unanswered, slowest)

    def enter_while_held(self):
        """Enter ends the program within 2 s while a client holds the worker, also with more
        clients queued behind it than the backlog holds."""
        self.step("stop the row's server")
        self.server.stop_or_kill()
        self.server = None
        worst = 0.0
        holds = [("slow reader", b"GET /large.txt HTTP/1.1\r\n\r\n", 4096, 0),
                 ("trickling request", b"GET /probe.txt HTTP/1.1\r\n", None, 0),
                 ("slow reader, 200 queued", b"GET /large.txt HTTP/1.1\r\n\r\n", 4096, 200)]
        for name, request, buffer, queued in holds:
            self.step("start a server for the %s" % name)
            server = self.launch()
            clients = []
            try:
                self.step("hold the worker: %s" % name)
                clients = wp.hold_worker(request, buffer, queued)
                self.step("Enter with the %s" % name)
                worst = max(worst, stop_with_enter(server, name))
            finally:
                for waiting in clients:
                    waiting.close()
                server.kill()
        self.step("start the server again")
        self.start()
        return "worst time from Enter to the end %.3f s" % worst

    def console_that_takes_nothing(self):
        """The trace goes to a pipe nobody reads, then to one whose reader has gone: large
        responses are served and probes answered all the while, and Enter ends the program
        within 2 s."""
        self.step("stop the row's server")
        self.server.stop_or_kill()
        self.server = None
        self.step("start a server whose console is a pipe nobody reads")
        reading, writing = os.pipe()
        try:
            server = self.launch(console=writing)
        except AssertionError:
            os.close(reading)
            raise
        finally:
            os.close(writing)
        try:
            worst = 0.0
            expected = wp.response(large_content())
            for reader_gone in (False, True):
                console = "gone" if reader_gone else "full"
                if reader_gone:
                    os.close(reading)
                    reading = None
                for turn in range(self.count(10, 3)):
                    self.step("large response %d with the console %s, within 30 s"
                              % (turn + 1, console))
                    reply = wp.exchange(b"GET /large.txt HTTP/1.1\r\n\r\n", within=30)
                    check(reply == expected, "a large response went wrong with the console %s: "
                          "%d bytes, expected %d" % (console, len(reply), len(expected)))
                    self.step("probe %d with the console %s" % (turn + 1, console))
                    worst = max(worst, probe(PROBE_LIMIT))
                check(server.alive(), "the server ended, status %s" % server.process.returncode)
            self.step("Enter with the console gone")
            took = stop_with_enter(server, "console that takes nothing")
        finally:
            server.kill()
            if reading is not None:
                os.close(reading)
        self.step("start the server again")
        self.start()
        return "worst probe %.3f s; Enter to the end %.3f s" % (worst, took)

    def descriptor_table_full(self):
        """accept fails again and again while no descriptor is left; the worker rests between
        rounds, and serves again by itself once descriptors are free."""
        pid = self.server.pid
        limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        waiting = []
        try:
            self.step("the soft limit of descriptors at the count in use")
            # No descriptor left: the soft limit at the count in use, settled for a moment.
            in_use = None
            while in_use != self.server.descriptors():
                in_use = self.server.descriptors()
                resource.prlimit(pid, resource.RLIMIT_NOFILE, (in_use, limits[1]))
                time.sleep(0.2)
            # An accept already waiting took its descriptor under the old limit: its client is
            # served, but the file it asks for cannot be opened.
            self.step("a client accepted under the old limit")
            first = wp.connect(CLIENT_LIMIT)
            first.sendall(PROBE_REQUEST)
            if select.select([first], [], [], 1.0)[0]:
                reply = wp.read_to_end(first, time.monotonic() + 5)
                check(wp.content_of(reply) is not None, "malformed answer with the table full: %r"
                      % reply[:200])
                first.close()
            else:
                waiting.append(first)
            self.step("3 clients waiting while no descriptor is left")
            for _ in range(3):
                client = wp.connect(CLIENT_LIMIT)
                client.sendall(PROBE_REQUEST)
                waiting.append(client)
            cpu_before = self.server.cpu_seconds()
            time.sleep(2.0)
            cpu = self.server.cpu_seconds() - cpu_before
            check(self.server.alive(), "the server died with its descriptor table full")
            readable, _, _ = select.select(waiting, [], [], 0)
            check(not readable, "a client was served with the descriptor table full")
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)
        self.step("the waiting clients answered once descriptors are free, within 5 s each")
        answered = 0
        for client in waiting:
            answered += wp.read_to_end(client, time.monotonic() + 5) == PROBE_RESPONSE
            client.close()
        check(cpu < 0.5, "the worker used %.2f s of CPU in 2 s of failing accepts, less than "
              "0.5 s expected" % cpu)
        check(answered == len(waiting), "%d of %d waiting clients answered after recovery"
              % (answered, len(waiting)))
        return "CPU %.3f s over 2 s of failing accepts, %d waiting clients answered after" % (
            cpu, answered)

    def special_files(self):
        """What is no regular file, or too large to serve, is answered at once like a missing
        file: a FIFO nobody writes, links to /dev/zero and /dev/null, a socket file, and a sparse
        file of 1 GiB. The server's memory stays put."""
        repo = self.workspace.repo
        self.step("make the special files")
        os.mkfifo(os.path.join(repo, "fifo.txt"))
        os.symlink("/dev/zero", os.path.join(repo, "zero.txt"))
        os.symlink("/dev/null", os.path.join(repo, "null.txt"))
        bound = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        bound.bind(os.path.join(repo, "socket.txt"))
        with open(os.path.join(repo, "huge.txt"), "wb") as huge:
            huge.truncate(1024 * 1024 * 1024)
        base = self.server.resident_kib()
        worst = 0.0
        try:
            for name in ("fifo.txt", "zero.txt", "null.txt", "socket.txt", "huge.txt"):
                for turn in range(self.count(20, 2)):
                    self.step("ask for %s (%d), answered within %.0f s"
                              % (name, turn + 1, PROBE_LIMIT))
                    start = time.monotonic()
                    reply = wp.exchange(b"GET /" + name.encode() + b" HTTP/1.1\r\n\r\n",
                                        within=PROBE_LIMIT + 3)
                    took = time.monotonic() - start
                    check(reply == wp.response(b""), "%s answered %r, expected an empty answer"
                          % (name, reply[:200]))
                    check(took <= PROBE_LIMIT, "%s answered after %.2f s, limit %.1f s"
                          % (name, took, PROBE_LIMIT))
                    worst = max(worst, took)
        finally:
            bound.close()
            for name in ("fifo.txt", "zero.txt", "null.txt", "socket.txt", "huge.txt"):
                os.remove(os.path.join(repo, name))
        self.step("the memory after the special files")
        growth = self.server.resident_kib() - base
        check(growth < 32 * 1024, "resident memory grew by %d KiB, less than 32 MiB expected"
              % growth)
        return "worst answer %.3f s, resident %+d KiB" % (worst, growth)

    def growing_file(self):
        """A file that grows while it is asked for is served up to the size it had when opened,
        each answer a beginning of the file, and refused once it is too large: never read to
        its moving end."""
        path = os.path.join(self.workspace.repo, "growing.txt")
        line = b"a line of a file that grows while it is served\n"
        block = line * (65536 // len(line))
        cap = 3 * LARGEST_FILE
        done = threading.Event()

        def grow():
            # About 30 MB/s: past the largest file served within the first second.
            written = 0
            with open(path, "wb", buffering=0) as out:
                deadline = time.monotonic() + self.count(10.0, 3.0)
                while written < cap and time.monotonic() < deadline and not done.is_set():
                    out.write(block)
                    written += len(block)
                    time.sleep(0.002)
            done.set()

        def beginning(length):
            return (block * (length // len(block) + 1))[:length]

        with open(path, "wb"):
            pass
        writer = threading.Thread(target=grow, daemon=True)
        base = self.server.resident_kib()
        peak = base
        served = refused = longest = 0
        writer.start()
        try:
            while not done.is_set():
                self.step("answer %d for the growing file, within 10 s" % (served + refused + 1))
                reply = wp.exchange(b"GET /growing.txt HTTP/1.1\r\n\r\n", within=10)
                peak = max(peak, self.server.resident_kib())
                content = wp.content_of(reply)
                check(content is not None, "malformed answer %r" % reply[:200])
                check(len(content) <= LARGEST_FILE, "an answer of %d bytes, at most %d expected"
                      % (len(content), LARGEST_FILE))
                # A last line cut short by the size when opened gains its line feed.
                check(content == beginning(len(content)) or
                      (content.endswith(b"\n") and content[:-1] == beginning(len(content) - 1)),
                      "an answer of %d bytes that is not a beginning of the file"
                      % len(content))
                if content:
                    served += 1
                    longest = max(longest, len(content))
                else:
                    refused += 1
        finally:
            done.set()
            writer.join()
            os.remove(path)
        self.step("the memory after the growing file")
        growth = peak - base
        check(growth < 3 * LARGEST_FILE // 1024, "resident memory grew by %d KiB, less than %d "
              "KiB expected" % (growth, 3 * LARGEST_FILE // 1024))
        return "%d answers served (longest %d bytes), %d empty; resident peak %+d KiB" % (
            served, longest, refused, growth)

    def changing_file(self):
        """A file cut short and replaced while it is asked for: every answer says exactly the
        length it carries, and holds only lines of the file, the last perhaps cut short (a read
        that meets a cut may give zeros, as the system has it)."""
        path = os.path.join(self.workspace.repo, "changing.txt")
        body = b"a line of a file that is cut short and replaced while it is served"
        done = threading.Event()
        changes = [0]

        def version(rng):
            ending = rng.choice([b"\n", b"\r\n"])
            text = (body + ending) * rng.randint(1, 60000)
            return text if rng.random() < 0.5 else text[:-len(ending)]

        def change():
            rng = random.Random(21)
            deadline = time.monotonic() + self.count(10.0, 2.0)
            while time.monotonic() < deadline:
                # Cut short where it is, maybe under a read; or replaced by a new file, which
                # a read of the old one does not see.
                if rng.random() < 0.5:
                    with open(path, "r+b") as out:
                        out.truncate(rng.randrange(os.fstat(out.fileno()).st_size + 1))
                else:
                    with open(path + ".new", "wb") as out:
                        out.write(version(rng))
                    os.replace(path + ".new", path)
                changes[0] += 1
                time.sleep(rng.random() * 0.004)
            done.set()

        def held(line, last):
            # A read that meets a cut may give zeros for some of what the file held there.
            if b"\0" in line:
                return all(part in body + b"\r" for part in line.split(b"\0"))
            if last:
                return body.startswith(line[:-1] if line.endswith(b"\r") else line)
            return line == body

        with open(path, "wb") as out:
            out.write(body + b"\n")
        changer = threading.Thread(target=change, daemon=True)
        served = 0
        changer.start()
        try:
            while not done.is_set():
                self.step("answer %d for the changing file, within 10 s" % (served + 1))
                reply = wp.exchange(b"GET /changing.txt HTTP/1.1\r\n\r\n", within=10)
                content = wp.content_of(reply)
                check(content is not None, "an answer whose length field is not its length: %r"
                      % reply[:200])
                if content:
                    check(content.endswith(b"\n"), "an answer that does not end in a line feed")
                    lines = content[:-1].split(b"\n")
                    check(all(held(line, n == len(lines) - 1) for n, line in enumerate(lines)),
                          "an answer of %d bytes with a line the file never held"
                          % len(content))
                served += 1
        finally:
            done.set()
            changer.join()
            os.remove(path)
        return "%d answers during %d changes" % (served, changes[0])

    def changing_file_traced(self):
        """A large file cut short or rewritten in place while it is served, the trace to a file
        written at its offset: the trace holds every answer exactly as it went out on the wire,
        whatever the file held by the time the trace was written."""
        self.step("stop the row's server")
        self.server.stop_or_kill()
        self.server = None
        path = os.path.join(self.workspace.repo, "changed.txt")
        trace_path = os.path.join(self.workspace.run, "changed-trace.txt")
        line = b"a line of a file that changes while it is served and traced %c\n"
        rng = random.Random(24)

        def version():
            # 5 to 8 MiB.
            return line.replace(b"%c", bytes([rng.choice(b"abcdefgh")])) * rng.randint(85000, 135000)

        self.step("start a server whose trace is a file written at its offset")
        descriptor = os.open(trace_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        try:
            server = self.launch(console=descriptor)
        finally:
            os.close(descriptor)
        replies = []
        try:
            for number in range(self.count(100, 30)):
                self.step("answer %d for the changed file, within 10 s" % (number + 1))
                with open(path + ".new", "wb") as out:
                    out.write(version())
                os.replace(path + ".new", path)
                with wp.connect(10) as client:
                    client.sendall(b"GET /changed.txt HTTP/1.1\r\n\r\n")
                    # While the file is read, or between the answer and its trace.
                    time.sleep(rng.random() * 0.004)
                    with open(path, "r+b") as out:
                        if rng.random() < 0.5:
                            out.truncate(rng.randrange(os.fstat(out.fileno()).st_size + 1))
                        else:
                            out.write(version()[:os.fstat(out.fileno()).st_size])
                    reply = wp.read_to_end(client, time.monotonic() + 10)
                check(wp.content_of(reply) is not None,
                      "an answer whose length field is not its length: %r" % reply[:200])
                replies.append(reply)
            self.step("Enter, to have the whole trace written")
            stop_with_enter(server, "changed file")
        finally:
            server.kill()
            os.remove(path)
        self.step("the trace against the answers")
        with open(trace_path, "rb") as trace_file:
            trace = trace_file.read()
        os.remove(trace_path)
        marker = b"\n\n  response message:" + wp.RULE
        traced = [part[:part.rfind(wp.FINISHED)] for part in trace.split(marker)[1:]]
        check(len(traced) == len(replies), "%d responses traced, %d answered"
              % (len(traced), len(replies)))
        differing = [n for n, (shown, sent) in enumerate(zip(traced, replies)) if shown != sent]
        check(not differing, "%d traced responses differ from their answers, the first number %d"
              % (len(differing), differing[0] if differing else -1))
        self.step("start the server again")
        self.start()
        return "%d answers, each changed while served, each traced as sent" % len(replies)

    def soak(self):
        """Mixed requests on a fresh process: resident memory and descriptors stay put."""
        self.step("a fresh server for the soak")
        self.server.stop_or_kill()
        self.start()
        total = self.soak_request_count
        descriptors_at_start = self.server.descriptors()
        # Client processes, not threads: a thread kept from sending by the others for 100 ms
        # would look idle to the server.
        with multiprocessing.Pool(4) as pool:
            self.step("the first 1000 requests of the soak")
            outcomes = pool.map(soak_client, range(1000), chunksize=50)
            after_first_1000 = self.server.resident_kib()
            self.step("the other %d requests of the soak" % (total - 1000))
            outcomes += pool.map(soak_client, range(1000, total), chunksize=50)
        self.step("the soak's answers, memory and descriptors")
        time.sleep(0.5)
        resident = self.server.resident_kib()
        descriptors = self.server.descriptors()
        errors = [outcome for outcome in outcomes if outcome]
        check(not errors, "%d soak requests failed, first %s" % (len(errors), errors[:3]))
        check(abs(resident - after_first_1000) <= 1024,
              "resident %d KiB after %d requests, %d KiB after the first 1000"
              % (resident, total, after_first_1000))
        check(descriptors == descriptors_at_start, "%d descriptors open, %d at the start"
              % (descriptors, descriptors_at_start))
        return ("%d requests, %d failed; resident %d KiB after 1000, %d KiB at the end (%+d KiB); "
                "descriptors %d at the start, %d at the end"
                % (total, len(errors), after_first_1000, resident, resident - after_first_1000,
                   descriptors_at_start, descriptors))

    def run(self):
        try:
            self.row("1000 prompt clients" if self.full else "prompt clients", self.prompt_clients)
            self.row("idle connections", self.idle_connections)
            self.row("idle crowds past the deferral", self.idle_crowds)
            self.row("silent crowds", self.silent_crowds)
            self.row("request then FIN", self.request_then_fin)
            self.row("request then RST", self.request_then_rst)
            self.row("RST halfway through a response", self.rst_halfway)
            self.row("slow readers", self.slow_readers)
            self.row("5 readers that never read", self.readers_that_never_read)
            self.row("a lone reader that waits", self.lone_reader_that_waits)
            self.row("1 MB line without a line end", self.long_line)
            self.row("endless body lines", self.streaming_body)
            self.row("garbage", self.garbage)
            self.row("traversal table", self.traversal)
            self.row("FIFO, devices, sockets, huge files", self.special_files)
            self.row("file growing while served", self.growing_file)
            self.row("file cut short or replaced while served", self.changing_file)
            self.row("file changing while served, traced to a file", self.changing_file_traced)
            self.row("burst of 500 connects", self.burst)
            self.row("console that takes nothing", self.console_that_takes_nothing)
            self.row("descriptor table full", self.descriptor_table_full)
            self.row("a lone slow request", self.lone_slow_request)
            self.row("10 trickling clients", self.trickling_clients)
            self.row("flood of silent connections", self.silent_flood)
            self.row("soak", self.soak)
            self.row("Enter while a client holds", self.enter_while_held)
        finally:
            if self.server is not None:
                self.server.stop_or_kill()
            self.workspace.remove()
        print("\nfigures (%s):" % ("full" if self.full else "short"))
        for figure in self.figures:
            print("  " + figure)
        if self.skipped:
            print("\nskipped rows:")
            for skipped in self.skipped:
                print("  " + skipped)
        if self.failures:
            print("\nfailed rows:")
            for failure in self.failures:
                print("  " + failure)
        return not self.failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("webserver")
    parser.add_argument("--full", action="store_true", help="every row in full, with the soak")
    parser.add_argument("--only", help="run only the rows whose name holds this text")
    parser.add_argument("--wine", metavar="LOADER", help="start the program through Wine's loader")
    parser.add_argument("--slow-readers", type=int, metavar="N",
                        help="slow readers in a row (1 short, 100 full)")
    parser.add_argument("--soak-requests", type=int, metavar="N",
                        help="requests of the soak (3000 short, 100 000 full)")
    arguments = parser.parse_args()
    wp.EXECUTABLE = os.path.abspath(arguments.webserver)
    suite = Suite(arguments.full, arguments.only, arguments.wine, arguments.slow_readers,
                  arguments.soak_requests)
    sys.exit(0 if suite.run() else 1)


if __name__ == "__main__":
    main()
