"""The built webserver as a process in a workspace of its own, and raw loopback clients: what the
program tests and the hostile clients share.

    webserver_process.py CONTENT_TYPE LENGTH

prints the head of the response the server builds for a content of that type and length, for
the scripts that check answers byte for byte.
"""

import ctypes
import errno
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

PORT = 8085
URL = "http://127.0.0.1:8085"
RULE = b"\n" + b"-" * 63 + b"\n"
BANNER = b"\n  Starting Web Server at Port : 8085" + RULE
STARTED = (BANNER + b"\n  1) Starting Listener"
           + b"\n  2) Launching User Interface: " + URL.encode() + b"\n")
SEPARATOR = b"\n" + b" " * 58
FINISHED = RULE + b"\nListenThread thread terminating\n"
CONTENT_TYPES = (b"text/html", b"text/css", b"text/plain")


def response_head(length, content_type=b"text/html"):
    """The head of the response the server builds for a content of `length` bytes."""
    return (b"HTTP/1.0 200 OK\nContent-Type: " + content_type + b"\n"
            b"Access-Control-Allow-Origin: * \n"
            b"Access-Control-Allow-Methods: GET, PUT, POST, DELETE \n"
            b"Content-Length: " + str(length).encode() + b"\n\n")


def response(content, content_type=b"text/html"):
    """The response text the server builds for a content (the console shows it like this)."""
    return response_head(len(content), content_type) + content


def echo(content):
    """The response to a request the server echoes: plain text, never a page."""
    return response(content, b"text/plain")


def content_of(reply):
    """The content of a well-formed response (a head the server builds, then exactly as many
    bytes as it says), else None."""
    head, separator, content = reply.partition(b"\n\n")
    if separator and any(head + separator == response_head(len(content), content_type)
                         for content_type in CONTENT_TYPES):
        return content
    return None


def numbered_text(size):
    """Text of numbered lines, exactly `size` bytes, served as it is stored."""
    line = b"%07d 0123456789abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\n"
    text = b"".join(line % n for n in range(size // len(line % 0)))
    return text + b"x" * (size - len(text) - 1) + b"\n"


def response_cuts(trace):
    """(bytes sent, bytes in all) of each response the trace says was cut, in order."""
    return [(int(sent), int(whole)) for sent, whole in
            re.findall(rb"\n  Response cut: (\d+) of (\d+) bytes sent\n", trace)]


def send_buffer_bound():
    """The most that a cut response's reset can drop before the client reads it: the largest
    send buffer the kernel grows a socket's to (tcp_wmem's maximum)."""
    with open("/proc/sys/net/ipv4/tcp_wmem") as limits:
        return int(limits.read().split()[2])


CONSOLE_WIDTH = 79


def console_lines(text):
    """A message as the program writes it on standard error: broken between words into lines of
    at most 79 characters (a wider word on a line of its own), in UTF-8."""
    lines = textwrap.wrap(text, CONSOLE_WIDTH, break_long_words=False, break_on_hyphens=False)
    return "".join(line + "\n" for line in lines).encode()


def how_to_use(content_folder):
    """The start-up help on standard error: where the files come from, the URL, how to stop."""
    return console_lines("webserver: serving the files of %s at %s; press Enter to stop"
                         % (program_path(content_folder), URL))


def no_default_page(content_folder, folder_missing=False):
    """The warning for a missing default page; for a missing content folder, with where to start
    the program from."""
    text = ("webserver: warning: the default page %s is not there, so the interface will be blank"
            % program_path(content_folder, "portal.htm"))
    if folder_missing:
        separator = "\\" if under_wine() else "/"
        text += ("; start the program from bin{0} of the unpacked folder, since it looks for "
                 "..{0}repo{0} from the folder it is started in".format(separator))
    return console_lines(text)


NO_BROWSER = console_lines("webserver: the browser could not be opened; open %s by hand" % URL)

# Bounds for things that take milliseconds; generous so that sanitizer builds pass too.
PROMPTLY = 10.0
IO_TIMEOUT = 15.0
# Under Wine a start may take seconds on a busy machine: a process and Wine's browser launcher.
WINE_START_LIMIT = 60.0


def start_limit():
    return WINE_START_LIMIT if under_wine() else PROMPTLY

EXECUTABLE = None  # set by the test program from its command line
LAUNCHER = []  # what runs EXECUTABLE: Wine's loader for the Windows build, else nothing


def take_command_line(argv):
    """Takes `WEBSERVER [--wine LOADER]` off the front of a test program's arguments and leaves
    the rest to unittest."""
    global EXECUTABLE, LAUNCHER
    EXECUTABLE = os.path.abspath(argv.pop(1))
    if len(argv) > 2 and argv[1] == "--wine":
        argv.pop(1)
        LAUNCHER = [argv.pop(1)]


def under_wine():
    return bool(LAUNCHER)


def program_path(path, name=None):
    """A folder of this system as the program names it (under Wine, on Wine's drive Z:), and
    with `name` a name in it."""
    real = os.path.realpath(path)
    folder = "Z:" + real.replace("/", "\\") if under_wine() else real
    return folder if name is None else folder + ("\\" if under_wine() else "/") + name


# Under Wine, whose browser launcher hands the URL to the desktop opener, the things that only
# Windows' own start does, and why the tests that rest on them are skipped there.
WINE_OPENS_WITH_ITS_STREAMS = (
    "Wine's browser launcher runs the desktop opener with the program's own streams and waits "
    "for it; Windows' start hands the URL to the browser and returns at once")
WINE_HAS_ITS_OWN_OPENERS = (
    "Wine's browser launcher tries openers of its own where none is on PATH, and reports no "
    "opener's failure to the program")
def address_in_use_text():
    """The system's text for a port in use. Wine's FormatMessage has none for Winsock's codes,
    so the program shows the number."""
    return "unknown error 10048" if under_wine() else os.strerror(errno.EADDRINUSE)


WINE_HAS_NO_SUCH_SIGNAL = (
    "Windows has no such signal: under Wine only SIGINT stands for a console event, Ctrl-C; the "
    "window's close, logoff and shutdown come through the same handler, but headless Wine cannot "
    "send them")
# The status a console program ends with after Ctrl-C, 0xC000013A, seen as its low byte.
CTRL_C_EXIT_STATUS = 58


def status_after_signal(number):
    """The exit status of the program stopped by a signal: ended by it, as a shell sees it, or
    under Wine, where SIGINT is the console's Ctrl-C, with Ctrl-C's status."""
    return CTRL_C_EXIT_STATUS if under_wine() else -number


def launched_url():
    """The URL the desktop opener is given: Wine's browser launcher ends it with a slash."""
    return URL + "/" if under_wine() else URL


# The stand-in opener records how many arguments it got and the first one, talks on both of its
# streams (which must not reach the program's console; quiet under Wine, which hands it those of
# the program), with OPENER_PAUSE set stays a while, and ends with the status OPENER_STATUS gives
# (0 without it).
OPENER_NOISE = b"opener talking"
OPENER = """#!/bin/sh
if [ -z "$OPENER_QUIET" ]; then
    echo "{noise}"
    echo "{noise}" >&2
fi
{ printf '%s\\n' "$#"; printf '%s' "$1"; } > "{record}.part"
mv "{record}.part" "{record}"
sleep "${OPENER_PAUSE:-0}"
exit "${OPENER_STATUS:-0}"
"""


class Workspace:
    """<tmp>/run is the working directory, <tmp>/repo the content folder, <tmp>/bin the opener."""

    def __init__(self, with_opener=True):
        self.root = tempfile.mkdtemp(prefix="webserver-program-")
        self.run = os.path.join(self.root, "run")
        self.repo = os.path.join(self.root, "repo")
        self.bin = os.path.join(self.root, "bin")
        self.opened = os.path.join(self.root, "opened")
        for folder in (self.run, self.repo, self.bin):
            os.mkdir(folder)
        if with_opener:
            opener = os.path.join(self.bin, "xdg-open")
            with open(opener, "w") as file:
                file.write(OPENER.replace("{record}", self.opened)
                           .replace("{noise}", OPENER_NOISE.decode()))
            os.chmod(opener, 0o755)

    def write(self, relative, content):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(content)

    def opener_record(self):
        """(argument count, first argument) the opener was given, or None if it never ran."""
        try:
            with open(self.opened, "rb") as file:
                count, _, argument = file.read().partition(b"\n")
        except FileNotFoundError:
            return None
        return int(count), argument.decode()

    def forget_opener(self):
        """For a workspace used again: the next run's opener has not run yet."""
        if os.path.exists(self.opened):
            os.remove(self.opened)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


_libc = ctypes.CDLL(None, use_errno=True)


def _end_with_parent():
    """In the child before it runs the program: a test killed for its time takes the server
    with it, so that no orphan keeps the port."""
    PR_SET_PDEATHSIG = 1
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Program:
    """One run of the webserver. Standard error is gathered as it comes; so is standard output,
    unless `console` says where it goes instead (a file descriptor, subprocess.DEVNULL)."""

    def __init__(self, workspace, path=None, environment=None, command=None, console=None):
        """`path` replaces the inherited PATH after the workspace's bin folder; `command` runs
        the program some other way than LAUNCHER does."""
        self.workspace = workspace
        workspace.forget_opener()
        env = dict(os.environ)
        env.update(environment or {})
        env["PATH"] = workspace.bin + os.pathsep + (env.get("PATH", "") if path is None else path)
        if under_wine():
            env["OPENER_QUIET"] = "1"
        self.process = subprocess.Popen(
            command or LAUNCHER + [EXECUTABLE], cwd=workspace.run, env=env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE if console is None else console, stderr=subprocess.PIPE,
            preexec_fn=_end_with_parent)
        self.pid = self.process.pid
        self.streams = {"stdout": bytearray(), "stderr": bytearray()}
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._drain, args=(stream, name), daemon=True)
                        for stream, name in ((self.process.stdout, "stdout"),
                                             (self.process.stderr, "stderr"))
                        if stream is not None]
        for reader in self.readers:
            reader.start()

    def _drain(self, stream, name):
        # The reader closes its pipe itself, at its end: closed under it, its descriptor could
        # be another file's by the next read. A child the program leaves running may keep the
        # pipe open after the program has ended.
        with stream:
            while chunk := os.read(stream.fileno(), 65536):
                with self.lock:
                    self.streams[name] += chunk

    def alive(self):
        return self.process.poll() is None

    def wait_until_serving(self, limit=None):
        """Returns once the opener has run, which the program does only after it listens."""
        limit = start_limit() if limit is None else limit
        deadline = time.monotonic() + limit
        while self.workspace.opener_record() is None:
            if self.process.poll() is not None:
                raise AssertionError("webserver ended before serving, status %d, stdout %r, "
                                     "stderr %r" % (self.process.returncode, self.stdout()[-300:],
                                                    self.stderr()))
            if time.monotonic() > deadline:
                raise AssertionError("webserver did not launch the interface within %.0f s"
                                     % limit)
            time.sleep(0.01)

    def wait_until_listening(self, limit=None):
        """For a run whose opener this does not see: returns once a request is answered."""
        deadline = time.monotonic() + (start_limit() if limit is None else limit)
        while True:
            try:
                return exchange(b"GET / HTTP/1.1\r\n\r\n")
            except ConnectionRefusedError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise
                time.sleep(0.01)

    def wait_for_error_lines(self, count):
        """Returns once standard error holds `count` whole lines, which the program writes after
        it has launched the interface."""
        deadline = time.monotonic() + start_limit()
        while self.stderr().count(b"\n") < count:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("no %d lines on stderr: %r" % (count, self.stderr()))
            time.sleep(0.01)

    def press_enter(self):
        self.process.stdin.write(b"\n")
        self.process.stdin.flush()

    def time_enter(self, limit):
        """Presses Enter and waits at most `limit` seconds for the end: (exit status, or None
        while it still runs; seconds from Enter to the end)."""
        began = time.monotonic()
        self.press_enter()
        try:
            status = self.process.wait(limit)
        except subprocess.TimeoutExpired:
            status = None
        return status, time.monotonic() - began

    def time_signal(self, number, limit):
        """Sends the signal `number` and waits at most `limit` seconds for the end: as
        time_enter."""
        began = time.monotonic()
        self.process.send_signal(number)
        try:
            status = self.process.wait(limit)
        except subprocess.TimeoutExpired:
            status = None
        return status, time.monotonic() - began

    def close_input(self):
        if not self.process.stdin.closed:
            self.process.stdin.close()

    def wait(self, timeout=None):
        timeout = start_limit() if timeout is None else timeout
        status = self.process.wait(timeout)
        for reader in self.readers:
            reader.join(timeout)
        self.close_input()
        return status

    def stop(self):
        """Ends the program with Enter and returns its exit status."""
        if self.process.poll() is None:
            self.press_enter()
        return self.wait()

    def stop_or_kill(self, limit=5.0):
        """Enter, and a kill if the program has not ended within `limit` seconds."""
        if self.alive():
            self.time_enter(limit)
        self.kill()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.close_input()

    def stdout(self):
        with self.lock:
            return bytes(self.streams["stdout"])

    def stderr(self):
        with self.lock:
            return bytes(self.streams["stderr"])

    def resident_kib(self):
        with open("/proc/%d/status" % self.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS in /proc/%d/status" % self.pid)

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def connect(timeout=IO_TIMEOUT, receive_buffer=None):
    client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer is not None:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    client.settimeout(timeout)
    try:
        client.connect(("127.0.0.1", PORT))
    except OSError:
        client.close()
        raise
    return client


def wait_until_port_free(limit):
    """Returns once nothing listens on the port any more, or when `limit` seconds have passed.
    Under Wine an ended program's sockets are closed by the wineserver a moment after the process
    is gone, later still when it held many connections."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            connect(timeout=0.5).close()
        except ConnectionRefusedError:
            return
        except OSError:
            pass
        time.sleep(0.05)


def connect_without_waiting(count):
    """`count` clients that start to connect and are never waited for: a crowd in the backlog."""
    clients = []
    try:
        for _ in range(count):
            client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            clients.append(client)
            client.setblocking(False)
            client.connect_ex(("127.0.0.1", PORT))
    except OSError:
        for client in clients:
            client.close()
        raise
    return clients


def hold_worker(request, receive_buffer=None, queued=0):
    """A client that sends `request` and reads nothing, so that the worker is busy with it, and
    `queued` more connecting behind it: every client, to be closed by the caller."""
    client = connect(receive_buffer=receive_buffer)
    clients = [client]
    try:
        client.sendall(request)
        time.sleep(0.3)
        clients += connect_without_waiting(queued)
    except OSError:
        client.close()
        raise
    return clients


def reset(client):
    """Closes with a reset instead of a FIN."""
    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    client.close()


def read_to_end(client, deadline=None):
    """Every byte until the server closes; by `deadline` (of time.monotonic()) if one is given,
    else with no wait longer than the client's timeout."""
    received = bytearray()
    while True:
        if deadline is not None:
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout("no end in time, %d bytes received" % len(received))
            client.settimeout(left)
        try:
            chunk = client.recv(262144)
        except socket.timeout:
            raise socket.timeout("no end in time, %d bytes received" % len(received)) from None
        if not chunk:
            return bytes(received)
        received += chunk


def exchange(request, within=None, finish=False):
    """Sends a request in one piece (then a FIN with `finish`) and returns every byte received
    until the server closes: all within `within` seconds if given, else with no wait longer
    than IO_TIMEOUT."""
    deadline = None if within is None else time.monotonic() + within
    with connect(IO_TIMEOUT if within is None else within) as client:
        client.sendall(request)
        if finish:
            client.shutdown(socket.SHUT_WR)
        return read_to_end(client, deadline)


def has_data(client):
    """Whether anything (bytes or the end) has arrived on the client, without waiting."""
    readable, _, _ = select.select([client], [], [], 0)
    return bool(readable)


if __name__ == "__main__":
    content_type, length = sys.argv[1:]
    sys.stdout.buffer.write(response_head(int(length), content_type.encode()))
