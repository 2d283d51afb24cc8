"""The program's console: one that takes nothing, one that goes away, one that is closed, a full
disk, a stopped terminal, and request bytes a terminal would obey."""

import mmap
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webserver_process as wp  # noqa: E402

PAGE = b"<!doctype html>\n<title>fixture</title>\n<p>served from the fixture</p>\n"
# A file whose trace is 64 KiB: 320 of them are more than a pipe and the program's buffer for a
# console (a whole answer of the largest size, 18 MiB) hold.
WIDE = b"".join(b"%06d wide trace line of the console tests .......................\n" % n
                for n in range(1024))
FLOOD = 320
# The notice of a gap, naming the sink: a terminal or another console, a pipe, a file.
DROPPED = {sink: re.compile(rb"\n  Trace dropped: (\d+) bytes could not be written to the "
                            + sink + rb"\n")
           for sink in (b"console", b"pipe", b"file")}


def terminal_engine():
    """pyte, a terminal engine that can read 8-bit controls: Debian's python3-pyte, also when
    another Python of the machine runs the tests."""
    try:
        import pyte
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        try:
            import pyte
        except ImportError:
            return None
    return pyte


pyte = terminal_engine()


def file_request(name):
    return b"GET /" + name + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def read_in_background(reading):
    """Everything that comes out of a pipe, gathered by a thread of its own until its end."""
    received = bytearray()

    def drain():
        while chunk := os.read(reading, 65536):
            received.extend(chunk)

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    return received, reader


class ConsoleCase(unittest.TestCase):
    def setUp(self):
        self.workspace = wp.Workspace()
        self.addCleanup(self.workspace.remove)
        self.workspace.write("repo/portal.htm", PAGE)
        self.workspace.write("repo/wide.txt", WIDE)
        self.program = None

    def launch(self, command, console=None):
        """Runs `command` (the program, or a shell that ends by running it) in the workspace,
        its standard output to `console` if given."""
        self.program = wp.Program(self.workspace, command=command, console=console)
        self.addCleanup(self.program.kill)
        self.program.wait_until_serving()

    def flood(self):
        """Requests whose trace is far more than any console buffer: each answered whole."""
        began = time.monotonic()
        for _ in range(FLOOD):
            self.assertEqual(wp.exchange(file_request(b"wide.txt")), wp.response(WIDE))
        took = time.monotonic() - began
        print("\n  %d requests with a 64 KiB trace each: %.3f s" % (FLOOD, took), file=sys.stderr)

    def start_in_terminal(self):
        """The program in a tmux terminal, once it serves."""
        terminal = Tmux(self.workspace, "exec " + wp.EXECUTABLE)
        self.addCleanup(terminal.end)
        deadline = time.monotonic() + wp.PROMPTLY
        while self.workspace.opener_record() is None:
            self.assertLess(time.monotonic(), deadline, "the program did not start serving")
            time.sleep(0.01)
        time.sleep(0.2)
        return terminal

    def enter_ends_it(self):
        began = time.monotonic()
        self.program.press_enter()
        status = self.program.process.wait(wp.PROMPTLY)
        print("\n  Enter to the end: %.3f s" % (time.monotonic() - began), file=sys.stderr)
        self.assertEqual(status, 0)


class PipeNobodyReads(ConsoleCase):
    def flood_a_pipe_nobody_reads(self):
        """Starts the program on a pipe, floods it with requests and gives the pipe's end."""
        reading, writing = os.pipe()
        self.addCleanup(os.close, reading)
        self.launch([wp.EXECUTABLE], console=writing)
        os.close(writing)
        self.flood()
        return reading

    def test_serving_and_enter_go_on_and_a_reader_that_comes_gets_the_trace_again(self):
        reading = self.flood_a_pipe_nobody_reads()
        received, reader = read_in_background(reading)
        time.sleep(0.3)
        self.assertEqual(wp.exchange(b"GET /after-the-stall HTTP/1.0\r\n\r\n"),
                         wp.echo(b"after-the-stall"))
        self.enter_ends_it()
        reader.join(wp.PROMPTLY)
        trace = bytes(received)
        self.assertTrue(trace.startswith(wp.STARTED), trace[:300])
        notices = list(DROPPED[b"pipe"].finditer(trace))
        self.assertEqual(len(notices), 1, [n.group(0) for n in notices])
        # What was kept and what was left out add up to every byte of the trace.
        kept = len(trace) - len(notices[0].group(0))
        print("\n  kept %d bytes, dropped %s" % (kept, notices[0].group(1).decode()),
              file=sys.stderr)
        self.assertGreater(int(notices[0].group(1)), 0)
        after = trace.index(b"\n  fileName: after-the-stall\n")
        self.assertLess(notices[0].start(), after)
        self.assertIn(wp.echo(b"after-the-stall") + wp.FINISHED, trace[after:])

    def test_enter_ends_it_while_nothing_is_read(self):
        self.flood_a_pipe_nobody_reads()
        self.enter_ends_it()


class ReaderThatGoesAway(ConsoleCase):
    def test_closed_pipe_neither_kills_nor_holds_it(self):
        reading, writing = os.pipe()
        self.launch([wp.EXECUTABLE], console=writing)
        os.close(writing)
        os.close(reading)
        for _ in range(3):
            self.assertEqual(wp.exchange(file_request(b"wide.txt")), wp.response(WIDE))
        self.enter_ends_it()

    def test_head_of_its_output_taken_and_the_next_request_served(self):
        # The shell reports the program's status, not head's.
        self.launch(["bash", "-c", 'set -o pipefail; "$0" | head -c 100 >/dev/null',
                     wp.EXECUTABLE])
        time.sleep(0.2)
        for _ in range(3):
            self.assertEqual(wp.exchange(file_request(b"wide.txt")), wp.response(WIDE))
        self.enter_ends_it()


class StandardStreamsClosed(ConsoleCase):
    def test_started_with_streams_closed_it_serves(self):
        for closed in (">&-", ">&- 2>&-"):
            with self.subTest(closed=closed):
                self.launch(["sh", "-c", 'exec "$0" ' + closed, wp.EXECUTABLE])
                for request, expected in ((b"GET / HTTP/1.1\r\n\r\n", wp.response(PAGE)),
                                          (file_request(b"wide.txt"), wp.response(WIDE))):
                    self.assertEqual(wp.exchange(request), expected)
                self.enter_ends_it()

    def test_started_with_input_closed_it_ends_at_once(self):
        env = dict(os.environ)
        env["PATH"] = self.workspace.bin + os.pathsep + env.get("PATH", "")
        result = subprocess.run(["sh", "-c", 'exec "$0" <&-', wp.EXECUTABLE],
                                cwd=self.workspace.run, env=env, capture_output=True,
                                timeout=wp.PROMPTLY)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(result.stdout, (wp.STARTED, wp.STARTED + wp.SEPARATOR))


class TraceFile(ConsoleCase):
    def trace_file(self):
        path = os.path.join(self.workspace.root, "trace")
        return path, open(path, "wb")

    def test_each_answer_is_whole_in_the_file_within_100_ms(self):
        # The trace goes out at most 50 ms after it was written, however quiet the server is.
        bound = 1.0 if os.environ.get("WEBSERVER_SANITIZED") else 0.1
        path, trace_file = self.trace_file()
        with trace_file:
            self.launch([wp.EXECUTABLE], console=trace_file.fileno())
        for number in range(3):
            target = b"quiet-%d" % number
            self.assertEqual(wp.exchange(b"GET /" + target + b" HTTP/1.0\r\n\r\n"),
                             wp.echo(target))
            answered = time.monotonic()
            while True:
                with open(path, "rb") as trace_file:
                    trace = trace_file.read()
                waited = time.monotonic() - answered
                if trace.endswith(wp.echo(target) + wp.FINISHED) or waited > wp.PROMPTLY:
                    break
                time.sleep(0.002)
            print("\n  request %d whole in the trace file %.3f s after its answer"
                  % (number, waited), file=sys.stderr)
            self.assertTrue(trace.endswith(wp.echo(target) + wp.FINISHED), trace[-300:])
            self.assertLess(waited, bound)
            time.sleep(0.2)
        self.enter_ends_it()

    def test_the_trace_is_the_same_to_a_pipe_to_a_file_and_to_a_file_appended_to(self):
        # Large responses are written from the serving thread's buffer, the others through the
        # writer's own: the trace is the same byte for byte whatever the sink.
        large = b"".join(b"%06d a line of a large page\n" % n for n in range(160000))
        self.workspace.write("repo/large.htm", large)
        self.workspace.write("repo/large-crlf.htm", large.replace(b"\n", b"\r\n"))
        requests = [
            (file_request(b"large.htm"), wp.response(large)),
            (file_request(b"large-crlf.htm"), wp.response(large)),
            (file_request(b"wide.txt"), wp.response(WIDE)),
            # Behind a request that is escaped, the response is too.
            (b"GET /large.htm HTTP/1.1\r\nX-Path: a\\b\r\n\r\n", wp.response(large)),
            (file_request(b"large.htm"), wp.response(large)),
        ]
        path = os.path.join(self.workspace.root, "trace")
        traces = {}
        for sink in ("pipe", "file", "file appended to"):
            if sink == "pipe":
                reading, writing = os.pipe()
                received, reader = read_in_background(reading)
                self.launch([wp.EXECUTABLE], console=writing)
                os.close(writing)
            else:
                flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
                if sink == "file appended to":
                    flags |= os.O_APPEND
                descriptor = os.open(path, flags, 0o600)
                self.launch([wp.EXECUTABLE], console=descriptor)
                os.close(descriptor)
            for request, expected in requests:
                self.assertEqual(wp.exchange(request), expected, sink)
            self.enter_ends_it()
            if sink == "pipe":
                reader.join(wp.PROMPTLY)
                os.close(reading)
                traces[sink] = bytes(received)
            else:
                with open(path, "rb") as trace_file:
                    traces[sink] = trace_file.read()
        self.assertIn(b"X-Path: a\\\\b", traces["pipe"])
        self.assertEqual(traces["pipe"].count(large), 4)
        for sink in ("file", "file appended to"):
            self.assertTrue(traces[sink] == traces["pipe"], "%s: %d bytes, %d to the pipe"
                            % (sink, len(traces[sink]), len(traces["pipe"])))

    def test_a_file_stored_into_through_a_mapping_while_served_is_traced_as_it_was_sent(self):
        # A store through a shared mapping keeps the file's size and times: nothing the system
        # tells of the file shows it changed.
        lines = [b"".join(b"%07d line %c of a mapped file\n" % (n, letter) for n in range(200000))
                 for letter in b"ab"]
        self.assertGreaterEqual(len(lines[0]), 5 * 1024 * 1024)
        self.workspace.write("repo/mapped.txt", lines[0])
        path = os.path.join(self.workspace.root, "trace")
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        self.launch([wp.EXECUTABLE], console=descriptor)
        os.close(descriptor)
        storing = threading.Event()

        def store():
            with open(os.path.join(self.workspace.root, "repo", "mapped.txt"), "r+b") as out, \
                    mmap.mmap(out.fileno(), len(lines[0])) as mapped:
                turn = 0
                while storing.is_set():
                    mapped[:] = lines[turn]
                    turn = 1 - turn

        storing.set()
        storer = threading.Thread(target=store, daemon=True)
        storer.start()
        try:
            sent = [wp.exchange(file_request(b"mapped.txt")) for _ in range(8)]
        finally:
            storing.clear()
            storer.join()
        self.enter_ends_it()
        with open(path, "rb") as trace_file:
            trace = trace_file.read()
        marker = b"\n\n  response message:" + wp.RULE
        traced = [part[:part.rfind(wp.FINISHED)] for part in trace.split(marker)[1:]]
        self.assertEqual(len(traced), len(sent))
        differing = [n for n, (shown, reply) in enumerate(zip(traced, sent)) if shown != reply]
        self.assertEqual(differing, [], "traced bodies that differ from what the client got")

    def test_with_both_streams_in_one_file_a_not_served_line_follows_its_own_request(self):
        self.workspace.write("repo/served.htm", PAGE)
        path = os.path.join(self.workspace.root, "trace")
        self.launch(["bash", "-c", 'exec "$0" >"$1" 2>&1', wp.EXECUTABLE, path])
        # The help is written once the opener has run, and a request can be answered before it.
        help_lines = wp.how_to_use(self.workspace.repo)
        deadline = time.monotonic() + wp.start_limit()
        while help_lines not in pathlib.Path(path).read_bytes():
            self.assertLess(time.monotonic(), deadline, "no start-up help in the file")
            time.sleep(0.01)
        for name in (b"served.htm", b"missing.htm", b"served.htm"):
            wp.exchange(file_request(name))
        self.enter_ends_it()
        with open(path, "rb") as trace_file:
            trace = trace_file.read()
        requests = [match.start() for match in re.finditer(rb"Received a request:", trace)]
        self.assertEqual(len(requests), 3)
        line = trace.find(b"webserver: not served: missing.htm (looked for")
        self.assertNotEqual(line, -1, trace)
        # Behind what the trace says of the request it is about, before the next request.
        self.assertEqual(trace.rfind(b"Unable to open file\n", 0, line) + 20, line)
        self.assertLess(requests[1], line)
        self.assertLess(line, requests[2])

    def test_under_a_file_size_limit_it_serves_on_and_the_end_says_what_is_missing(self):
        limit = 64 * 1024
        path = os.path.join(self.workspace.root, "trace")
        # Standard error too writes to the limited file: the room kept for the notice counts it.
        for streams in ('>"$1"', '>"$1" 2>&1'):
            with self.subTest(streams):
                self.launch(["bash", "-c", 'ulimit -f 64 && exec "$0" ' + streams,
                             wp.EXECUTABLE, path])
                for number in range(300):
                    target = b"limited-%d" % number
                    self.assertEqual(wp.exchange(b"GET /" + target + b" HTTP/1.0\r\n\r\n"),
                                     wp.echo(target))
                self.enter_ends_it()
                with open(path, "rb") as trace_file:
                    trace = trace_file.read()
                self.assertLessEqual(len(trace), limit)
                self.assertTrue(trace.startswith(wp.STARTED), trace[:300])
                notice = DROPPED[b"file"].search(trace)
                self.assertIsNotNone(notice, trace[-300:])
                self.assertEqual(notice.end(), len(trace))
                # More was left out than the file holds: 300 traces of about 600 bytes each.
                print("\n  %d bytes in the limited file, %s left out"
                      % (len(trace), notice.group(1).decode()), file=sys.stderr)
                self.assertGreater(int(notice.group(1)), 300 * 500 - limit)


def with_gaps_counted(shown, whole):
    """Whether `shown`, read from a pipe, is `whole` with pieces left out, each where its notice
    stands and counted exactly by it; how many notices there are."""
    at = 0
    gaps = 0
    for notice in DROPPED[b"pipe"].finditer(shown):
        kept = shown[at:notice.start()]
        if not whole.startswith(kept):
            return None
        whole = whole[len(kept) + int(notice.group(1)):]
        at = notice.end()
        gaps += 1
    return gaps if shown[at:] == whole else None


class SlowConsole(ConsoleCase):
    # The largest file served.
    LARGEST = b"".join(b"%07d a line of the largest file served, traced to a slow console\n" % n
                       for n in range(16 * 1024 * 1024 // 70))

    def serve_three(self):
        """The largest answer, another 0.5 s later and a small one, each within 1 s; their
        answers."""
        requests = [file_request(b"largest.txt"), file_request(b"largest.txt"),
                    b"GET /after HTTP/1.0\r\n\r\n"]
        for number, request in enumerate(requests):
            if number == 1:
                time.sleep(0.5)
            began = time.monotonic()
            reply = wp.exchange(request, within=wp.PROMPTLY)
            took = time.monotonic() - began
            print("\n  answer %d: %.3f s" % (number, took), file=sys.stderr)
            self.assertEqual(reply, wp.echo(b"after") if number == 2
                             else wp.response(self.LARGEST))
            self.assertLess(took, 1.0)

    def test_a_console_read_slowly_never_sets_the_pace_and_says_exactly_what_is_missing(self):
        self.assertLessEqual(len(self.LARGEST), 16 * 1024 * 1024)
        self.workspace.write("repo/largest.txt", self.LARGEST)
        # The whole trace, from a file, to hold the slow console's against.
        path = os.path.join(self.workspace.root, "trace")
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        self.launch([wp.EXECUTABLE], console=descriptor)
        os.close(descriptor)
        self.serve_three()
        self.enter_ends_it()
        with open(path, "rb") as trace_file:
            whole = trace_file.read()

        # 64 KiB every 90 ms (0.7 MB/s, a slow remote session) while it serves, then at once.
        reading, writing = os.pipe()
        self.addCleanup(os.close, reading)
        received = bytearray()
        hurry = threading.Event()

        def read_slowly():
            while chunk := os.read(reading, 65536):
                received.extend(chunk)
                if not hurry.is_set():
                    time.sleep(0.09)

        reader = threading.Thread(target=read_slowly, daemon=True)
        reader.start()
        self.launch([wp.EXECUTABLE], console=writing)
        os.close(writing)
        self.serve_three()
        hurry.set()
        self.enter_ends_it()
        reader.join(wp.PROMPTLY)
        shown = bytes(received)
        gaps = with_gaps_counted(shown, whole)
        self.assertIsNotNone(gaps, "the trace is not the whole one with counted gaps: %d bytes "
                             "of %d shown" % (len(shown), len(whole)))
        # The second largest answer finds the console still taking the first.
        self.assertGreaterEqual(gaps, 1)
        print("\n  %d of %d bytes shown, %d gaps" % (len(shown), len(whole), gaps),
              file=sys.stderr)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"),
                     "a small file system of its own needs root and unshare")
class FullFileSystem(ConsoleCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A chroot whose root is no mount point, for one, cannot keep its mounts private.
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if probe.returncode != 0:
            raise unittest.SkipTest("this machine gives no private mount namespace: "
                                    + probe.stderr.decode(errors="replace").strip())

    def test_trace_comes_back_once_the_disk_has_room(self):
        disk = tempfile.mkdtemp(prefix="webserver-disk-")
        self.addCleanup(shutil.rmtree, disk, True)
        # The program's own mount namespace holds a 64 KiB file system, filled up before it
        # starts; this test reaches it through /proc/PID/root.
        self.launch(["unshare", "-m", "--propagation", "private", "sh", "-c",
                     'mount -t tmpfs -o size=64k tmpfs "$1" || exit 3; '
                     'cat /dev/zero >"$1/filler" 2>/dev/null; exec "$0" >"$1/trace"',
                     wp.EXECUTABLE, disk])
        inside = "/proc/%d/root%s" % (self.program.pid, disk)
        for _ in range(3):
            self.assertEqual(wp.exchange(file_request(b"wide.txt")), wp.response(WIDE))
        # Long enough for the trace to have been written (and refused) well within its bound.
        time.sleep(0.5)
        with open(inside + "/trace", "rb") as trace_file:
            self.assertEqual(trace_file.read(), b"")
        os.remove(inside + "/filler")
        self.assertEqual(wp.exchange(b"GET /after-the-disk HTTP/1.0\r\n\r\n"),
                         wp.echo(b"after-the-disk"))
        # The trace goes out within its time bound, or later on a busy machine.
        details = (b"GET /after-the-disk HTTP/1.0\n\n" + wp.RULE + b"  Message details:" + wp.RULE
                   + b"\n  fileName: after-the-disk\n  size: 14\n")
        deadline = time.monotonic() + wp.PROMPTLY
        while True:
            with open(inside + "/trace", "rb") as trace_file:
                trace = trace_file.read()
            if details in trace or time.monotonic() > deadline:
                break
            time.sleep(0.01)
        self.enter_ends_it()
        notice = DROPPED[b"file"].match(trace)
        self.assertIsNotNone(notice, trace[:300])
        # Lost: the start-up lines and three requests with a 64 KiB trace each.
        self.assertGreater(int(notice.group(1)), 3 * len(WIDE))
        # The notice may follow the end of the last trace written before the disk had room.
        self.assertIn(wp.SEPARATOR + b"\n\n  Received a request:" + wp.RULE
                      + b"GET /after-the-disk HTTP/1.0\n", trace[notice.end():])
        self.assertIn(details, trace[notice.end():])


class Tmux:
    """A program in a terminal of its own: a tmux server on a socket of this test."""

    def __init__(self, workspace, command):
        self.socket = os.path.join(workspace.root, "tmux")
        self.workspace = workspace
        env = dict(os.environ)
        env["PATH"] = workspace.bin + os.pathsep + env.get("PATH", "")
        env.pop("TMUX", None)
        self.env = env
        self.configuration = os.path.join(workspace.root, "tmux.conf")
        with open(self.configuration, "w") as configuration:
            configuration.write("set-option -g history-limit 5000\n")
        self.tmux("new-session", "-d", "-x", "160", "-y", "50", "-c", workspace.run, command)

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-S", self.socket, "-f", self.configuration, *arguments],
                              env=self.env,
                              capture_output=True, timeout=wp.PROMPTLY)

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def running(self):
        return self.tmux("has-session").returncode == 0

    def screen(self):
        return self.tmux("capture-pane", "-p", "-J", "-S", "-5000").stdout

    def end(self):
        self.tmux("kill-server")


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class StoppedTerminal(ConsoleCase):
    def test_ctrl_s_holds_neither_serving_nor_enter(self):
        terminal = self.start_in_terminal()
        terminal.keys("C-s")
        time.sleep(0.1)
        self.flood()
        began = time.monotonic()
        terminal.keys("Enter")
        while terminal.running() and time.monotonic() - began < wp.PROMPTLY:
            time.sleep(0.01)
        print("\n  Enter to the end in a stopped terminal: %.3f s" % (time.monotonic() - began),
              file=sys.stderr)
        self.assertFalse(terminal.running(), "the program did not end after Enter")

    def test_ctrl_q_brings_the_trace_back_with_the_count_dropped(self):
        terminal = self.start_in_terminal()
        terminal.keys("C-s")
        time.sleep(0.1)
        self.flood()
        terminal.keys("C-q")
        time.sleep(0.5)
        self.assertEqual(wp.exchange(b"GET /after-the-stop HTTP/1.0\r\n\r\n"),
                         wp.echo(b"after-the-stop"))
        deadline = time.monotonic() + wp.PROMPTLY
        while time.monotonic() < deadline:
            before, found, after = terminal.screen().rpartition(b"fileName: after-the-stop")
            if found and b"ListenThread thread terminating" in after:
                break
            time.sleep(0.05)
        screen = terminal.screen()
        notice = screen.rfind(b"Trace dropped: ")
        self.assertNotEqual(notice, -1, screen[-2000:])
        self.assertRegex(screen[notice:], rb"^Trace dropped: \d+ bytes could not be written to "
                         rb"the console\n")
        self.assertLess(notice, screen.rindex(b"fileName: after-the-stop"))
        terminal.keys("Enter")


class ControlBytes(ConsoleCase):
    def test_request_bytes_a_terminal_would_obey_reach_the_trace_escaped_and_the_wire_unchanged(
            self):
        clipboard = b"\x1b]52;c;cm0gLXJmIH4=\x07"
        title = b"\x1b]0;owned\x1b\\"
        clear = b"\x1b[2J\x1b[3J\x1b[H"
        banner = b"  Starting Web Server at Port 8085\x7f"
        # The same in the UTF-8 form of the C1 controls, and an escape typed as text.
        c1_title = b"\xc2\x9d0;owned\xc2\x9c"
        c1_clear_and_hide = b"\xc2\x9b2J\xc2\x9bH\xc2\x9b8m"
        typed = b"typed \\x01 as text"
        cases = [
            ("echo of a GET", b"GET /" + clipboard + b" HTTP/1.1\r\nX-Title: " + title
             + b"\r\n\r\n" + clear + banner, clipboard + clear + banner + b"\n"),
            ("echo of a POST", b"POST /send HTTP/1.1\r\nContent-Length: 9\r\n\r\n"
             + title + clear + banner + b"\r\n" + clipboard, title + clear + banner + b"\n"
             + clipboard + b"\n"),
            ("echo of C1 controls", b"POST /send HTTP/1.1\r\nX-Title: " + c1_title + b"\r\n"
             b"Content-Length: 44\r\n\r\n" + c1_title + b"\r\n" + c1_clear_and_hide + b"\r\n"
             + typed, c1_title + b"\n" + c1_clear_and_hide + b"\n" + typed + b"\n"),
        ]
        reading, writing = os.pipe()
        self.launch([wp.EXECUTABLE], console=writing)
        os.close(writing)
        received, reader = read_in_background(reading)
        for name, request, echoed in cases:
            with self.subTest(name):
                self.assertEqual(wp.exchange(request), wp.echo(echoed))
        self.enter_ends_it()
        reader.join(wp.PROMPTLY)
        os.close(reading)
        trace = bytes(received)
        self.assertIsNone(re.search(rb"[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]", trace), trace)
        for shown in (b"\\x1b]52;c;cm0gLXJmIH4=\\x07", b"\\x1b]0;owned\\x1b\\\\",
                      b"\\x1b[2J\\x1b[3J\\x1b[H", b"Port 8085\\x7f",
                      b"\\xc2\\x9d0;owned\\xc2\\x9c", b"\\xc2\\x9b2J\\xc2\\x9bH\\xc2\\x9b8m",
                      b"typed \\\\x01 as text"):
            self.assertIn(shown, trace)
        # In the request and the response of each, and in the details of the POST.
        self.assertEqual(trace.count(b"\\x1b[2J"), 5)


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class HostileRequestInATerminal(ConsoleCase):
    def test_the_terminal_keeps_its_title_its_screen_and_the_next_trace_in_view(self):
        terminal = self.start_in_terminal()
        title_before = terminal.tmux("display-message", "-p", "#{pane_title}").stdout
        body = b"\r\n".join((b"\x1b]2;owned by 7-bit\x07", b"\xc2\x9d2;owned by C1\xc2\x9c",
                             b"\x1b[2J\x1b[3J\x1b[H", b"\xc2\x9b2J\xc2\x9b3J\xc2\x9bH",
                             b"\x1b[8m hidden by 7-bit", b"\xc2\x9b8m hidden by C1"))
        wp.exchange(b"POST /x HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        self.assertEqual(wp.exchange(b"GET /after-the-hostile-one HTTP/1.0\r\n\r\n"),
                         wp.echo(b"after-the-hostile-one"))
        deadline = time.monotonic() + wp.PROMPTLY
        while b"ListenThread thread terminating" not in terminal.screen().rsplit(
                b"after-the-hostile-one", 1)[-1] and time.monotonic() < deadline:
            time.sleep(0.05)
        screen = terminal.screen()
        with_attributes = terminal.tmux("capture-pane", "-p", "-e", "-J", "-S", "-5000").stdout
        self.assertEqual(terminal.tmux("display-message", "-p", "#{pane_title}").stdout,
                         title_before)
        self.assertIn(b"Starting Web Server at Port : 8085", screen)
        self.assertIn(b"fileName: after-the-hostile-one", screen)
        self.assertNotIn(b"\x1b[8m", with_attributes)
        terminal.keys("Enter")


@unittest.skipUnless(shutil.which("tmux") and shutil.which("bash") and shutil.which("curl"),
                     "needs tmux, bash and curl")
class BackgroundJob(ConsoleCase):
    def test_started_with_an_ampersand_it_serves_and_fg_then_enter_end_it_with_status_0(self):
        terminal = Tmux(self.workspace, "exec bash --norc --noprofile -i")
        self.addCleanup(terminal.end)
        status = os.path.join(self.workspace.root, "status")
        terminal.keys("%s &" % wp.EXECUTABLE, "Enter")
        deadline = time.monotonic() + wp.PROMPTLY
        while self.workspace.opener_record() is None:
            self.assertLess(time.monotonic(), deadline, "the program did not start serving")
            time.sleep(0.01)
        # A line for the shell meanwhile: read by the program, it would stop it.
        terminal.keys("true", "Enter")
        time.sleep(0.5)
        fetched = subprocess.run(["curl", "--silent", "--max-time", "5", "--noproxy", "*",
                                  wp.URL + "/in-the-background"], capture_output=True,
                                 timeout=wp.IO_TIMEOUT)
        self.assertEqual(fetched.stdout, b"in-the-background", terminal.screen()[-2000:])
        terminal.keys("fg; echo status $? >%s" % status, "Enter")
        # Enter once the terminal is the program's: the shell would take it for itself before.
        while terminal.tmux("display-message", "-p", "#{pane_current_command}").stdout.strip() \
                != os.path.basename(wp.EXECUTABLE).encode():
            self.assertLess(time.monotonic(), deadline + wp.PROMPTLY, terminal.screen()[-2000:])
            time.sleep(0.05)
        terminal.keys("Enter")

        def status_written():
            try:
                with open(status) as written:
                    return written.read()
            except FileNotFoundError:
                return ""

        while not status_written().endswith("\n"):
            self.assertLess(time.monotonic(), deadline + 2 * wp.PROMPTLY,
                            terminal.screen()[-2000:])
            time.sleep(0.05)
        self.assertEqual(status_written(), "status 0\n")


@unittest.skipUnless(pyte, "needs python3-pyte")
class EightBitTerminal(ConsoleCase):
    def test_lone_c1_bytes_and_overlong_forms_leave_the_screen_the_title_and_the_next_trace(self):
        # The same controls as single bytes and in overlong forms, which a terminal that reads
        # 8-bit bytes obeys as they come.
        body = b"\r\n".join((b"\x9d2;owned by a lone OSC\x9c", b"\x9b2J\x9b3J\x9bH lone CSI",
                             b"\xc1\x9d2;owned by an overlong OSC\x07", b"\xe0\x82\x9b2J overlong",
                             b"\xf0\x80\x82\x9bH overlong", b"\x9b7m reversed"))
        reading, writing = os.pipe()
        self.launch([wp.EXECUTABLE], console=writing)
        os.close(writing)
        received, reader = read_in_background(reading)
        self.assertEqual(
            wp.exchange(b"POST /x HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body),
            wp.echo(body.replace(b"\r\n", b"\n") + b"\n"))
        self.assertEqual(wp.exchange(b"GET /after-the-hostile-one HTTP/1.0\r\n\r\n"),
                         wp.echo(b"after-the-hostile-one"))
        self.enter_ends_it()
        reader.join(wp.PROMPTLY)
        os.close(reading)
        trace = bytes(received)
        # Tall enough that nothing scrolls out; a line feed also returns the carriage, as a
        # terminal's line discipline has it do.
        screen = pyte.Screen(200, trace.count(b"\n") + 10)
        screen.set_mode(pyte.modes.LNM)
        stream = pyte.ByteStream(screen)
        stream.select_other_charset("@")
        stream.feed(trace)
        shown = "\n".join(line.rstrip() for line in screen.display)
        self.assertEqual(screen.title, "")
        self.assertTrue(shown.startswith("\n  Starting Web Server at Port : 8085\n"), shown[:300])
        self.assertIn("fileName: after-the-hostile-one", shown)
        self.assertFalse(any(character.reverse for row in screen.buffer.values()
                             for character in row.values()))
        # In the request, the details and the response.
        self.assertEqual(shown.count("\\x9b2J\\x9b3J\\x9bH lone CSI"), 3)


if __name__ == "__main__":
    wp.EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
