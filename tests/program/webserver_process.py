"""The built webserver as a process in a workspace of its own, and raw loopback clients."""

import os
import select
import shutil
import socket
import subprocess
import tempfile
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


def how_to_use(content_folder):
    """The start-up line on standard error: where the files come from, the URL, how to stop."""
    return (b"webserver: serving the files of " + os.path.realpath(content_folder).encode()
            + b" at " + URL.encode() + b"; press Enter to stop\n")


def no_default_page(content_folder):
    return (b"webserver: warning: the default page "
            + os.path.join(os.path.realpath(content_folder), "portal.htm").encode()
            + b" is not there, so the interface will be blank\n")


NO_BROWSER = b"webserver: the browser could not be opened; open " + URL.encode() + b" by hand\n"

# Bounds for things that take milliseconds; generous so that sanitizer builds pass too.
PROMPTLY = 10.0
IO_TIMEOUT = 15.0

EXECUTABLE = None  # set by the test program from its command line

# The stand-in opener records how many arguments it got and the first one, talks on both of its
# streams (which must not reach the program's console), with OPENER_PAUSE set stays a while, and
# ends with the status OPENER_STATUS gives (0 without it).
OPENER_NOISE = b"opener talking"
OPENER = """#!/bin/sh
echo "{noise}"
echo "{noise}" >&2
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

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """One run of the webserver; stdout and stderr are drained as they come."""

    def __init__(self, workspace, path=None, environment=None):
        """`path` replaces the inherited PATH after the workspace's bin folder."""
        self.workspace = workspace
        env = dict(os.environ)
        env.update(environment or {})
        env["PATH"] = workspace.bin + os.pathsep + (env.get("PATH", "") if path is None else path)
        self.process = subprocess.Popen(
            [EXECUTABLE], cwd=workspace.run, env=env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.streams = {"stdout": bytearray(), "stderr": bytearray()}
        self.lock = threading.Lock()
        self.readers = [
            threading.Thread(target=self._drain, args=(self.process.stdout, "stdout"), daemon=True),
            threading.Thread(target=self._drain, args=(self.process.stderr, "stderr"), daemon=True),
        ]
        for reader in self.readers:
            reader.start()

    def _drain(self, stream, name):
        while True:
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                return
            with self.lock:
                self.streams[name] += chunk

    def wait_until_serving(self):
        """Returns once the opener has run, which the program does only after it listens."""
        deadline = time.monotonic() + PROMPTLY
        while self.workspace.opener_record() is None:
            if self.process.poll() is not None:
                raise AssertionError("webserver ended before serving, status %d, stderr %r"
                                     % (self.process.returncode, self.stderr()))
            if time.monotonic() > deadline:
                raise AssertionError("webserver did not launch the interface in time")
            time.sleep(0.01)

    def wait_until_listening(self):
        """For a run without an opener: returns once a request is answered."""
        deadline = time.monotonic() + PROMPTLY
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
        deadline = time.monotonic() + PROMPTLY
        while self.stderr().count(b"\n") < count:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("no %d lines on stderr: %r" % (count, self.stderr()))
            time.sleep(0.01)

    def press_enter(self):
        self.process.stdin.write(b"\n")
        self.process.stdin.flush()

    def close_input(self):
        if not self.process.stdin.closed:
            self.process.stdin.close()

    def wait(self, timeout=PROMPTLY):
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

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.close_input()
        self.process.stdout.close()
        self.process.stderr.close()

    def stdout(self):
        with self.lock:
            return bytes(self.streams["stdout"])

    def stderr(self):
        with self.lock:
            return bytes(self.streams["stderr"])


def connect(receive_buffer=None):
    client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer is not None:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    client.settimeout(IO_TIMEOUT)
    try:
        client.connect(("127.0.0.1", PORT))
    except OSError:
        client.close()
        raise
    return client


def read_to_end(client):
    received = bytearray()
    while True:
        chunk = client.recv(65536)
        if not chunk:
            return bytes(received)
        received += chunk


def exchange(request):
    """Sends a request in one piece and returns every byte received until the server closes."""
    with connect() as client:
        client.sendall(request)
        return read_to_end(client)


def has_data(client):
    """Whether anything (bytes or the end) has arrived on the client, without waiting."""
    readable, _, _ = select.select([client], [], [], 0)
    return bool(readable)


def response(content, content_type=b"text/html"):
    """The response text the server builds for a content (the console shows it like this)."""
    return (b"HTTP/1.0 200 OK\nContent-Type: " + content_type + b"\n"
            b"Access-Control-Allow-Origin: * \n"
            b"Access-Control-Allow-Methods: GET, PUT, POST, DELETE \n"
            b"Content-Length: " + str(len(content)).encode() + b"\n\n" + content)

