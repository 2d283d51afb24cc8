"""What the rows of the hostile clients share: the fixture and its canaries, the probe that ends
every row, the checks, and crowds of connections. The program harness is webserver_process.py;
the runner is hostile_clients.py."""

import resource
import select
import socket
import time

import webserver_process as wp

PROBE_LIMIT = 2.0
# How long a client of the rows waits for its connection and its whole answer, unless it says.
CLIENT_LIMIT = 10.0
CANARY = b"canary 7c2e: above the content folder\n"
PROBE_CONTENT = b"probe line one\nprobe line two\n"
LARGE_SIZE = 8 * 1024 * 1024
LARGEST_FILE = 16 * 1024 * 1024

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
