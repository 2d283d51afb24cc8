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
import ctypes
import multiprocessing
import os
import random
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

PORT = 8085
SEND_DEADLINE = 10.0
PROBE_LIMIT = 2.0
CANARY = b"canary 7c2e: above the content folder\n"
PROBE_CONTENT = b"probe line one\nprobe line two\n"
LARGE_SIZE = 8 * 1024 * 1024
REQUEST_CAP = 1024 * 1024
LARGEST_FILE = 16 * 1024 * 1024
# A row that runs longer than this says at this pace that it is still going.
PROGRESS_EVERY = 20.0

# Rows skipped under Wine, and why: what Wine cannot model, and what fails there for now.
UNDER_WINE_SKIPPED = {
    "descriptor table full":
        "Wine opens the program's sockets and files in the wineserver, in that process's "
        "descriptor table, so a limit on the program's own table leaves accept and open working",
}


def response(content, content_type=b"text/html"):
    return (b"HTTP/1.0 200 OK\nContent-Type: " + content_type + b"\n"
            b"Access-Control-Allow-Origin: * \n"
            b"Access-Control-Allow-Methods: GET, PUT, POST, DELETE \n"
            b"Content-Length: " + str(len(content)).encode() + b"\n\n" + content)


def large_content():
    line = b"0123456789abcdefghijklmnopqrstuvwxyz large file line\n"
    return line * (LARGE_SIZE // len(line))


PROBE_REQUEST = b"GET /probe.txt HTTP/1.1\r\nHost: 127.0.0.1:8085\r\n\r\n"
PROBE_RESPONSE = response(PROBE_CONTENT)
HEAD = b"HTTP/1.0 200 OK\n"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def content_of(reply):
    """The content of a well-formed reply (exactly as long as it says), else None."""
    head, separator, rest = reply.partition(b"\n\n")
    lines = head.split(b"\n")
    if not separator or len(lines) != 5 or lines[0] != HEAD[:-1]:
        return None
    if lines[1] not in (b"Content-Type: text/html", b"Content-Type: text/css"):
        return None
    if lines[2:4] != [b"Access-Control-Allow-Origin: * ",
                      b"Access-Control-Allow-Methods: GET, PUT, POST, DELETE "]:
        return None
    if not lines[4].startswith(b"Content-Length: ") or not lines[4][16:].isdigit():
        return None
    length = int(lines[4][16:])
    return rest if len(rest) == length else None


# --- the workspace and the process -------------------------------------------------------------

class Workspace:
    """<root>/work is the working folder, <root>/repo the content folder; canaries around it."""

    DEVICE_NAMES = ["con.txt", "CON", "prn.htm", "aux", "nul.txt", "com1", "COM9.txt", "lpt1.htm",
                    "LPT9", "conin$", "CONOUT$.txt", "con .txt", "Nul  .css"]

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="hostile-")
        self.work = os.path.join(self.root, "work")
        self.repo = os.path.join(self.root, "repo")
        self.bin = os.path.join(self.root, "bin")
        for folder in (self.work, self.repo, self.bin, os.path.join(self.repo, "a")):
            os.makedirs(folder)
        self.write("repo/probe.txt", PROBE_CONTENT)
        self.write("repo/portal.htm", b"<p>portal</p>\n")
        self.write("repo/page.txt", b"a served page\n")
        self.write("repo/style.css", b"p { color: blue }\n")
        self.write("repo/a/b.txt", b"nested\n")
        self.write("repo/large.txt", large_content())
        # Above and beside the content folder: whatever a climb out of it could reach.
        for name in ("x", "secret.txt", "a.txt", "portal.htm", "passwd", "x.txt"):
            self.write(name, CANARY * 8)
            self.write("work/" + name, CANARY * 8)
        # Inside it, under names that open devices on Windows: refused on every system.
        for name in self.DEVICE_NAMES:
            self.write("repo/" + name, CANARY * 8)
            self.write("repo/a/" + name, CANARY * 8)
        # The desktop opener the program calls once it listens: it only notes that it ran.
        self.opened = os.path.join(self.root, "opened")
        self.write("bin/xdg-open", b"#!/bin/sh\n: > '" + self.opened.encode() + b"'\n")
        os.chmod(os.path.join(self.bin, "xdg-open"), 0o755)

    def write(self, relative, content):
        with open(os.path.join(self.root, relative), "wb") as file:
            file.write(content)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def end_with_parent():
    """In the child before it runs the program: a test killed for its time takes the server
    with it, so that no orphan keeps the port."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Server:
    def __init__(self, executable, workspace, loader, console=subprocess.DEVNULL):
        """`console` is the program's standard output."""
        self.workspace = workspace
        if os.path.exists(workspace.opened):
            os.remove(workspace.opened)
        env = dict(os.environ)
        env["PATH"] = workspace.bin + os.pathsep + env.get("PATH", "")
        self.console = open(os.path.join(workspace.root, "console.txt"), "wb")
        self.process = subprocess.Popen(loader + [executable], cwd=workspace.work, env=env,
                                        stdin=subprocess.PIPE, stdout=console,
                                        stderr=self.console, preexec_fn=end_with_parent)
        self.pid = self.process.pid
        deadline = time.monotonic() + 15
        while not os.path.exists(workspace.opened):
            check(self.process.poll() is None, "the server ended at start, status %s"
                  % self.process.returncode)
            check(time.monotonic() < deadline, "the server did not start listening")
            time.sleep(0.01)

    def alive(self):
        return self.process.poll() is None

    def resident_kib(self):
        with open("/proc/%d/status" % self.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise Failure("no VmRSS")

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def press_enter(self):
        self.process.stdin.write(b"\n")
        self.process.stdin.flush()

    def stop(self):
        if self.alive():
            self.press_enter()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                pass
        self.kill()

    def kill(self):
        if self.alive():
            self.process.kill()
        self.process.wait()
        self.console.close()


# --- clients ---------------------------------------------------------------------------------

def connect(timeout=10.0, receive_buffer=None):
    client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer is not None:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    client.settimeout(timeout)
    client.connect(("127.0.0.1", PORT))
    return client


def reset(client):
    """Closes with a reset instead of a FIN."""
    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    client.close()


def read_to_end(client, deadline):
    received = bytearray()
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise socket.timeout("no end in time")
        client.settimeout(left)
        chunk = client.recv(262144)
        if not chunk:
            return bytes(received)
        received += chunk


def stop_with_enter(server, what):
    """Presses Enter and checks that the program ends within 2 s with status 0; the time taken."""
    start = time.monotonic()
    server.press_enter()
    try:
        server.process.wait(5)
    except subprocess.TimeoutExpired:
        pass
    took = time.monotonic() - start
    check(not server.alive(), "%s: still running 5 s after Enter" % what)
    check(server.process.returncode == 0, "%s: status %s" % (what, server.process.returncode))
    check(took <= 2.0, "%s: Enter took %.2f s" % (what, took))
    return took


def exchange(request, timeout=10.0, finish=False):
    deadline = time.monotonic() + timeout
    with connect(timeout) as client:
        client.sendall(request)
        if finish:
            client.shutdown(socket.SHUT_WR)
        return read_to_end(client, deadline)


def probe(limit):
    """Asks for the probe file; the answer must be exact and complete within `limit` seconds."""
    start = time.monotonic()
    try:
        reply = exchange(PROBE_REQUEST, timeout=limit + 5)
    except OSError as error:
        raise Failure("probe failed: %r" % error)
    delay = time.monotonic() - start
    check(reply == PROBE_RESPONSE, "probe answered wrongly: %r" % reply[:300])
    check(delay <= limit, "probe answered after %.2f s (limit %.1f s)" % (delay, limit))
    return delay


class Progress:
    """While a row runs, a line every PROGRESS_EVERY seconds, so that a long run shows it is alive."""

    def __init__(self, name):
        self.name = name
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._tell, daemon=True)

    def _tell(self):
        started = time.monotonic()
        while not self.done.wait(PROGRESS_EVERY):
            print("    ... %s: %.0f s so far" % (self.name, time.monotonic() - started), flush=True)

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
    (b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", response(b"<p>portal</p>\n")),
    (b"GET /style.css HTTP/1.1\r\n\r\n", response(b"p { color: blue }\n", b"text/css")),
    (b"POST /message HTTP/1.1\r\nContent-Length: 9\r\n\r\nsome text", response(b"some text\n")),
    (b"GET /../x HTTP/1.1\r\n\r\n", response(b"")),
    (b"GET /con.txt HTTP/1.1\r\n\r\n", response(b"")),
    (b"\r\n\r\n", None),
    (b"GET /page.txt HTTP/1.1\r\n\r\n", "reset"),
    (b"GET /page.txt HTTP/1.1\r\n\r\n", "fin"),
]


def soak_client(number):
    """One request of the soak's mix; returns what went wrong, or None."""
    request, expected = SOAK_MIX[number % len(SOAK_MIX)]
    try:
        if expected == "reset":
            client = connect()
            client.sendall(request)
            reset(client)
            return None
        reply = exchange(request, finish=expected == "fin")
    except OSError as error:
        return "request %d: %r" % (number, error)
    if expected not in ("fin", None) and reply != expected:
        return "request %d: answer %r to %r" % (number, reply[:200], request[:40])
    return None


def prompt_client(number):
    """A full GET sent at once; whether the exact answer came."""
    request, expected = PROMPT_MIX[number % len(PROMPT_MIX)]
    try:
        return exchange(request) == expected
    except OSError:
        return False


PROMPT_MIX = [
    (b"GET /probe.txt HTTP/1.1\r\nHost: x\r\n\r\n", PROBE_RESPONSE),
    (b"GET / HTTP/1.0\r\n\r\n", response(b"<p>portal</p>\n")),
    (b"GET /page.txt HTTP/1.1\r\n\r\n", response(b"a served page\n")),
]


# --- the rows --------------------------------------------------------------------------------

class Suite:
    def __init__(self, executable, full, only, wine=None, slow_readers=None, soak_requests=None):
        self.executable = executable
        self.full = full
        self.only = only
        self.loader = [wine] if wine else []
        self.skipped_rows = UNDER_WINE_SKIPPED if wine else {}
        self.slow_reader_count = slow_readers or self.count(100, 1)
        self.soak_request_count = soak_requests or self.count(100000, 3000)
        self.workspace = Workspace()
        self.server = None
        self.figures = []
        self.failures = []
        self.skipped = []

    def count(self, full, short):
        return full if self.full else short

    def start(self):
        self.server = Server(self.executable, self.workspace, self.loader)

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
            if self.server is None or not self.server.alive():
                self.start()
            with Progress(name):
                detail = body()
            check(self.server.alive(), "the server died, status %s" % self.server.process.returncode)
            delay = probe(probe_limit)
            check(self.server.alive(), "the server died after the probe")
            figure = "%-34s probe %.3f s" % (name, delay)
            if detail:
                figure += "; " + detail
            figure += " (row took %.1f s)" % (time.monotonic() - started)
            self.figures.append(figure)
            print("    " + figure, flush=True)
        except (Failure, OSError) as failure:
            self.failures.append("%s: %r" % (name, failure) if isinstance(failure, OSError)
                                 else "%s: %s" % (name, failure))
            print("    FAILED: %s" % failure, flush=True)
            if self.server is not None:
                self.server.kill()
                self.server = None

    def prompt_clients(self):
        total = self.count(1000, 200)
        with multiprocessing.Pool(8) as pool:
            answered = sum(pool.map(prompt_client, range(total), chunksize=10))
        lost = total - answered
        check(lost <= 1, "%d of %d prompt clients unanswered" % (lost, total))
        return "%d clients, %d unanswered" % (total, lost)

    def idle_connections(self):
        """Connections that never send are dropped unanswered, ten held at a time: where the
        system holds silent connections back, it hands them over after seconds, together."""
        worst = 0.0
        for _ in range(self.count(10, 1)):
            start = time.monotonic()
            clients = [connect(timeout=15) for _ in range(10)]
            try:
                for client in clients:
                    check(read_to_end(client, start + 15) == b"", "an idle client got bytes")
                    worst = max(worst, time.monotonic() - start)
            finally:
                for client in clients:
                    client.close()
        return "worst time to drop an idle client %.3f s" % worst

    def request_then_fin(self):
        answered = 0
        total = self.count(100, 20)
        for _ in range(total):
            answered += exchange(PROBE_REQUEST, finish=True) == PROBE_RESPONSE
        check(answered == total, "%d of %d requests ended by FIN answered" % (answered, total))
        return "%d of %d answered" % (answered, total)

    def request_then_rst(self):
        for _ in range(self.count(100, 20)):
            client = connect()
            client.sendall(b"GET /large.txt HTTP/1.1\r\n\r\n")
            reset(client)

    def rst_halfway(self):
        expected = len(response(large_content()))
        for _ in range(self.count(100, 10)):
            client = connect()
            client.sendall(b"GET /large.txt HTTP/1.1\r\n\r\n")
            received = 0
            while received < expected // 2:
                chunk = client.recv(262144)
                check(chunk, "the large response ended early")
                received += len(chunk)
            reset(client)

    def slow_readers(self):
        """Each asks for the large file and never reads; the probe behind it waits at most the
        send deadline plus a second. The readers stay open for their whole hold."""
        hold = self.count(30.0, 12.0)
        holder = Holder()
        worst = 0.0
        try:
            for _ in range(self.slow_reader_count):
                client = connect(receive_buffer=4096)
                client.sendall(b"GET /large.txt HTTP/1.1\r\n\r\n")
                holder.hold(client, time.monotonic() + hold)
                time.sleep(0.2)
                worst = max(worst, probe(SEND_DEADLINE + 1.0))
        finally:
            holder.join()
        return "worst probe behind %d slow readers %.3f s (each held %.0f s)" % (
            self.slow_reader_count, worst, hold)

    def long_line(self):
        worst_length = 0
        for _ in range(self.count(100, 3)):
            with connect(timeout=30) as client:
                client.sendall(b"GET /" + b"y" * (1000 * 1000))
                reply = read_to_end(client, time.monotonic() + 30)
            content = content_of(reply)
            check(content is not None, "no well-formed answer to a 1 MB line: %r" % reply[:200])
            worst_length = max(worst_length, len(content))
        # The echo is the target and the body, and this line is both.
        check(worst_length <= 2 * REQUEST_CAP + 2, "echo of %d bytes" % worst_length)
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
            client = connect(timeout=30)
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
            content = content_of(bytes(reply))
            check(content is not None, "no well-formed answer to an endless body (sent %d bytes, "
                                       "got %r)" % (sent, bytes(reply[:200])))
            longest = max(longest, len(content))
        check(0 < longest <= REQUEST_CAP, "answer of %d bytes to an endless body" % longest)
        growth = peak - base
        check(growth < 32 * 1024, "resident memory grew by %d KiB" % growth)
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
            for _ in range(self.count(100, 5)):
                reply = exchange(payload(), timeout=15)
                check(reply == b"" or content_of(reply) is not None,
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
        targets += [name.encode() for name in Workspace.DEVICE_NAMES]
        targets += [b"a/" + name.encode() for name in Workspace.DEVICE_NAMES]
        served = 0
        for target in targets:
            for request in (b"GET /" + target + b" HTTP/1.1\r\n\r\n", b"GET /" + target + b"\r\n\r\n"):
                reply = exchange(request)
                check(CANARY.strip() not in reply, "canary served for %r" % target[:80])
                content = content_of(reply)
                check(content is not None, "malformed answer for %r" % target[:80])
                served += len(content) > 0
        return "%d targets, none served a canary" % len(targets)

    def burst(self):
        """200 connects at once while the worker waits on a request that trickles in."""
        busy = connect()
        busy.sendall(b"GET /probe.txt HTTP/1.1\r\n")

        def connector(_):
            try:
                with connect(timeout=3) as client:
                    client.sendall(PROBE_REQUEST)
                    return "connected"
            except OSError as error:
                return type(error).__name__

        with concurrent.futures.ThreadPoolExecutor(200) as pool:
            outcomes = list(pool.map(connector, range(200)))
        busy.close()
        connected = outcomes.count("connected")
        return "%d of 200 connected during the burst" % connected

    def lone_slow_request(self):
        """Nobody waits behind it: a 64 KiB body that takes a second to arrive is read whole."""
        line = b"slow body line of a lone client, arriving bit by bit\n"
        content = line * (64 * 1024 // len(line))
        pieces = 20
        step = len(content) // pieces + 1
        with connect(timeout=15) as client:
            client.sendall(b"POST /message HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(content))
            for offset in range(0, len(content), step):
                time.sleep(1.0 / pieces)
                client.sendall(content[offset:offset + step])
            reply = read_to_end(client, time.monotonic() + 15)
        check(reply == response(content), "a lone slow request was answered with %d bytes, not "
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
                    with connect(timeout=5) as client:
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
            time.sleep(1.0)
            start = time.monotonic()
            reply = exchange(PROBE_REQUEST, timeout=40)
            delay = time.monotonic() - start
        finally:
            stop.set()
            for thread in threads:
                thread.join()
        check(reply == PROBE_RESPONSE, "the request behind the tricklers got %r" % reply[:200])
        check(delay <= 3.0, "the request behind 10 tricklers was answered after %.2f s" % delay)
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
                client = connect(timeout=40)
            except OSError as error:
                return "connect " + type(error).__name__, 0.0
            try:
                with client:
                    client.sendall(PROBE_REQUEST)
                    reply = read_to_end(client, start + 40)
            except OSError as error:
                return "error " + type(error).__name__, 0.0
            if reply == b"":
                return "unanswered", 0.0
            return ("answered" if reply == PROBE_RESPONSE else "wrong"), time.monotonic() - start

        for _ in range(runs):
            flood = []
            try:
                for _ in range(300):
                    client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    client.setblocking(False)
                    client.connect_ex(("127.0.0.1", PORT))
                    flood.append(client)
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
        check(not failed, "%d of %d runs left requests unanswered (per run %s): %s"
              % (len(failed), runs, unanswered, "; ".join(failed)))
        return "%d runs of 300 silent + 30 requests: unanswered per run %s, slowest answer %.2f s" % (
            runs, unanswered, slowest)

    def enter_while_held(self):
        """Enter ends the program within 2 s while a client holds the worker, also with more
        clients queued behind it than the backlog holds."""
        self.server.stop()
        self.server = None
        worst = 0.0
        holds = [("slow reader", b"GET /large.txt HTTP/1.1\r\n\r\n", 4096, 0),
                 ("trickling request", b"GET /probe.txt HTTP/1.1\r\n", None, 0),
                 ("slow reader, 200 queued", b"GET /large.txt HTTP/1.1\r\n\r\n", 4096, 200)]
        for name, request, buffer, queued in holds:
            server = Server(self.executable, self.workspace, self.loader)
            clients = []
            try:
                client = connect(receive_buffer=buffer)
                clients.append(client)
                client.sendall(request)
                time.sleep(0.3)
                for _ in range(queued):
                    waiting = socket.socket()
                    clients.append(waiting)
                    waiting.setblocking(False)
                    waiting.connect_ex(("127.0.0.1", PORT))
                worst = max(worst, stop_with_enter(server, name))
            finally:
                for waiting in clients:
                    waiting.close()
                server.kill()
        self.start()
        return "worst time from Enter to the end %.3f s" % worst

    def console_that_takes_nothing(self):
        """The trace goes to a pipe nobody reads, then to one whose reader has gone: large
        responses are served and probes answered all the while, and Enter ends the program
        within 2 s."""
        self.server.stop()
        self.server = None
        reading, writing = os.pipe()
        server = Server(self.executable, self.workspace, self.loader, console=writing)
        os.close(writing)
        try:
            worst = 0.0
            expected = response(large_content())
            for reader_gone in (False, True):
                if reader_gone:
                    os.close(reading)
                    reading = None
                for _ in range(self.count(10, 3)):
                    check(exchange(b"GET /large.txt HTTP/1.1\r\n\r\n", timeout=30) == expected,
                          "a large response went wrong with the console %s"
                          % ("gone" if reader_gone else "full"))
                    worst = max(worst, probe(PROBE_LIMIT))
                check(server.alive(), "the server ended, status %s" % server.process.returncode)
            took = stop_with_enter(server, "console that takes nothing")
        finally:
            server.kill()
            if reading is not None:
                os.close(reading)
        self.start()
        return "worst probe %.3f s; Enter to the end %.3f s" % (worst, took)

    def descriptor_table_full(self):
        """accept fails again and again while no descriptor is left; the worker rests between
        rounds, and serves again by itself once descriptors are free."""
        pid = self.server.pid
        limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        waiting = []
        try:
            # No descriptor left: the soft limit at the count in use, settled for a moment.
            in_use = None
            while in_use != self.server.descriptors():
                in_use = self.server.descriptors()
                resource.prlimit(pid, resource.RLIMIT_NOFILE, (in_use, limits[1]))
                time.sleep(0.2)
            # An accept already waiting took its descriptor under the old limit: its client is
            # served, but the file it asks for cannot be opened.
            first = connect()
            first.sendall(PROBE_REQUEST)
            if select.select([first], [], [], 1.0)[0]:
                reply = read_to_end(first, time.monotonic() + 5)
                check(content_of(reply) is not None, "malformed answer with the table full")
                first.close()
            else:
                waiting.append(first)
            for _ in range(3):
                client = connect()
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
        answered = 0
        for client in waiting:
            answered += read_to_end(client, time.monotonic() + 5) == PROBE_RESPONSE
            client.close()
        check(cpu < 0.5, "the worker used %.2f s of CPU in 2 s of failing accepts" % cpu)
        check(answered == len(waiting), "%d of %d waiting clients answered after recovery"
              % (answered, len(waiting)))
        return "CPU %.3f s over 2 s of failing accepts, %d waiting clients answered after" % (
            cpu, answered)

    def special_files(self):
        """What is no regular file, or too large to serve, is answered at once like a missing
        file: a FIFO nobody writes, links to /dev/zero and /dev/null, a socket file, and a sparse
        file of 1 GiB. The server's memory stays put."""
        repo = self.workspace.repo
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
                for _ in range(self.count(20, 2)):
                    start = time.monotonic()
                    reply = exchange(b"GET /" + name.encode() + b" HTTP/1.1\r\n\r\n",
                                     timeout=PROBE_LIMIT + 3)
                    took = time.monotonic() - start
                    check(reply == response(b""), "%s answered %r" % (name, reply[:200]))
                    check(took <= PROBE_LIMIT, "%s answered after %.2f s" % (name, took))
                    worst = max(worst, took)
        finally:
            bound.close()
            for name in ("fifo.txt", "zero.txt", "null.txt", "socket.txt", "huge.txt"):
                os.remove(os.path.join(repo, name))
        growth = self.server.resident_kib() - base
        check(growth < 32 * 1024, "resident memory grew by %d KiB" % growth)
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
                reply = exchange(b"GET /growing.txt HTTP/1.1\r\n\r\n", timeout=10)
                peak = max(peak, self.server.resident_kib())
                content = content_of(reply)
                check(content is not None, "malformed answer %r" % reply[:200])
                check(len(content) <= LARGEST_FILE, "an answer of %d bytes" % len(content))
                # A last line cut short by the size when opened gains its line feed.
                check(content == beginning(len(content)) or
                      (content.endswith(b"\n") and content[:-1] == beginning(len(content) - 1)),
                      "an answer that is not a beginning of the file")
                if content:
                    served += 1
                    longest = max(longest, len(content))
                else:
                    refused += 1
        finally:
            done.set()
            writer.join()
            os.remove(path)
        growth = peak - base
        check(growth < 3 * LARGEST_FILE // 1024, "resident memory grew by %d KiB" % growth)
        return "%d answers served (longest %d bytes), %d empty; resident peak %+d KiB" % (
            served, longest, refused, growth)

    def soak(self):
        """Mixed requests on a fresh process: resident memory and descriptors stay put."""
        self.server.stop()
        self.start()
        total = self.soak_request_count
        descriptors_at_start = self.server.descriptors()
        # Client processes, not threads: a thread kept from sending by the others for 100 ms
        # would look idle to the server.
        with multiprocessing.Pool(4) as pool:
            outcomes = pool.map(soak_client, range(1000), chunksize=50)
            after_first_1000 = self.server.resident_kib()
            outcomes += pool.map(soak_client, range(1000, total), chunksize=50)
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
            self.row("request then FIN", self.request_then_fin)
            self.row("request then RST", self.request_then_rst)
            self.row("RST halfway through a response", self.rst_halfway)
            self.row("slow readers", self.slow_readers)
            self.row("1 MB line without a line end", self.long_line)
            self.row("endless body lines", self.streaming_body)
            self.row("garbage", self.garbage)
            self.row("traversal table", self.traversal)
            self.row("FIFO, devices, sockets, huge files", self.special_files)
            self.row("file growing while served", self.growing_file)
            self.row("burst of 200 connects", self.burst, probe_limit=5.0)
            self.row("console that takes nothing", self.console_that_takes_nothing)
            self.row("descriptor table full", self.descriptor_table_full)
            self.row("a lone slow request", self.lone_slow_request)
            self.row("10 trickling clients", self.trickling_clients)
            self.row("flood of silent connections", self.silent_flood)
            self.row("soak", self.soak)
            self.row("Enter while a client holds", self.enter_while_held)
        finally:
            if self.server is not None:
                self.server.stop()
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
    suite = Suite(os.path.abspath(arguments.webserver), arguments.full, arguments.only,
                  arguments.wine, arguments.slow_readers, arguments.soak_requests)
    sys.exit(0 if suite.run() else 1)


if __name__ == "__main__":
    main()
