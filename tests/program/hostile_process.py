"""Rows that strain the program as a process: a console that takes nothing, a full descriptor
table, a soak of mixed requests, and Enter while a client holds the worker."""

import multiprocessing
import os
import resource
import select
import time

import webserver_process as wp
from hostile_rows import (
    CLIENT_LIMIT, PROBE_LIMIT, PROBE_REQUEST, PROBE_RESPONSE, check, large_content, probe,
    stop_with_enter)


def console_that_takes_nothing(suite):
    """The trace goes to a pipe nobody reads, then to one whose reader has gone: large
    responses are served and probes answered all the while, and Enter ends the program
    within 2 s."""
    suite.stop_server()
    suite.step("start a server whose console is a pipe nobody reads")
    reading, writing = os.pipe()
    try:
        server = suite.launch(console=writing)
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
            for turn in range(suite.count(10, 3)):
                suite.step("large response %d with the console %s, within 30 s"
                          % (turn + 1, console))
                reply = wp.exchange(b"GET /large.txt HTTP/1.1\r\n\r\n", within=30)
                check(reply == expected, "a large response went wrong with the console %s: "
                      "%d bytes, expected %d" % (console, len(reply), len(expected)))
                suite.step("probe %d with the console %s" % (turn + 1, console))
                worst = max(worst, probe(PROBE_LIMIT))
            check(server.alive(), "the server ended, status %s" % server.process.returncode)
        suite.step("Enter with the console gone")
        took = stop_with_enter(server, "console that takes nothing")
    finally:
        server.kill()
        if reading is not None:
            os.close(reading)
    suite.step("start the server again")
    suite.start()
    return "worst probe %.3f s; Enter to the end %.3f s" % (worst, took)


def descriptor_table_full(suite):
    """accept fails again and again while no descriptor is left; the worker rests between
    rounds, and serves again by itself once descriptors are free."""
    pid = suite.server.pid
    limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    waiting = []
    try:
        suite.step("the soft limit of descriptors at the count in use")
        # No descriptor left: the soft limit at the count in use, settled for a moment.
        in_use = None
        while in_use != suite.server.descriptors():
            in_use = suite.server.descriptors()
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (in_use, limits[1]))
            time.sleep(0.2)
        # An accept already waiting took its descriptor under the old limit: its client is
        # served, but the file it asks for cannot be opened.
        suite.step("a client accepted under the old limit")
        first = wp.connect(CLIENT_LIMIT)
        first.sendall(PROBE_REQUEST)
        if select.select([first], [], [], 1.0)[0]:
            reply = wp.read_to_end(first, time.monotonic() + 5)
            check(wp.content_of(reply) is not None, "malformed answer with the table full: %r"
                  % reply[:200])
            first.close()
        else:
            waiting.append(first)
        suite.step("3 clients waiting while no descriptor is left")
        for _ in range(3):
            client = wp.connect(CLIENT_LIMIT)
            client.sendall(PROBE_REQUEST)
            waiting.append(client)
        cpu_before = suite.server.cpu_seconds()
        time.sleep(2.0)
        cpu = suite.server.cpu_seconds() - cpu_before
        check(suite.server.alive(), "the server died with its descriptor table full")
        readable, _, _ = select.select(waiting, [], [], 0)
        check(not readable, "a client was served with the descriptor table full")
    finally:
        resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)
    suite.step("the waiting clients answered once descriptors are free, within 5 s each")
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


def soak(suite):
    """Mixed requests on a fresh process: resident memory and descriptors stay put."""
    suite.step("a fresh server for the soak")
    suite.server.stop_or_kill()
    suite.start()
    total = suite.soak_request_count
    descriptors_at_start = suite.server.descriptors()
    # Client processes, not threads: a thread kept from sending by the others for 100 ms
    # would look idle to the server.
    with multiprocessing.Pool(4) as pool:
        suite.step("the first 1000 requests of the soak")
        outcomes = pool.map(soak_client, range(1000), chunksize=50)
        after_first_1000 = suite.server.resident_kib()
        suite.step("the other %d requests of the soak" % (total - 1000))
        outcomes += pool.map(soak_client, range(1000, total), chunksize=50)
    suite.step("the soak's answers, memory and descriptors")
    time.sleep(0.5)
    resident = suite.server.resident_kib()
    descriptors = suite.server.descriptors()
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


def enter_while_held(suite):
    """Enter ends the program within 2 s while a client holds the worker, also with more
    clients queued behind it than the backlog holds."""
    suite.stop_server()
    worst = 0.0
    holds = [("slow reader", b"GET /large.txt HTTP/1.1\r\n\r\n", 4096, 0),
             ("trickling request", b"GET /probe.txt HTTP/1.1\r\n", None, 0),
             ("slow reader, 200 queued", b"GET /large.txt HTTP/1.1\r\n\r\n", 4096, 200)]
    for name, request, buffer, queued in holds:
        suite.step("start a server for the %s" % name)
        server = suite.launch()
        clients = []
        try:
            suite.step("hold the worker: %s" % name)
            clients = wp.hold_worker(request, buffer, queued)
            suite.step("Enter with the %s" % name)
            worst = max(worst, stop_with_enter(server, name))
        finally:
            for waiting in clients:
                waiting.close()
            server.kill()
    suite.step("start the server again")
    suite.start()
    return "worst time from Enter to the end %.3f s" % worst
