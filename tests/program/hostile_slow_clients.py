"""Rows of slow clients: readers that take the answer slowly or not at all, and requests that
arrive slowly."""

import threading
import time

import webserver_process as wp
from hostile_rows import CLIENT_LIMIT, PROBE_REQUEST, PROBE_RESPONSE, check, large_content, probe

SEND_DEADLINE = 10.0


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


def slow_readers(suite):
    """Each asks for the large file and never reads; the probe behind it waits at most the
    send deadline plus a second. The readers stay open for their whole hold."""
    hold = suite.count(30.0, 12.0)
    holder = Holder()
    worst = 0.0
    try:
        for number in range(suite.slow_reader_count):
            suite.step("slow reader %d asks for the large file" % (number + 1))
            client = wp.connect(CLIENT_LIMIT, receive_buffer=4096)
            client.sendall(b"GET /large.txt HTTP/1.1\r\n\r\n")
            holder.hold(client, time.monotonic() + hold)
            time.sleep(0.2)
            suite.step("probe behind slow reader %d" % (number + 1))
            worst = max(worst, probe(SEND_DEADLINE + 1.0))
    finally:
        suite.step("the slow readers held to the end")
        holder.join()
    return "worst probe behind %d slow readers %.3f s (each held %.0f s)" % (
        suite.slow_reader_count, worst, hold)


def readers_that_never_read(suite):
    """Five clients with a small receive buffer ask for the largest file and never read: while
    others wait, each gives its turn up after a second without progress, so a request behind
    them all is answered within 8 s."""
    readers = 5
    clients = []
    try:
        for number in range(readers):
            suite.step("reader %d asks for the largest file" % (number + 1))
            client = wp.connect(CLIENT_LIMIT, receive_buffer=2048)
            clients.append(client)
            client.sendall(b"GET /largest.txt HTTP/1.1\r\n\r\n")
        suite.step("a request behind %d readers that never read" % readers)
        delay = probe(8.0)
    finally:
        for client in clients:
            client.close()
    return "request behind %d readers of 16 MiB that never read answered after %.3f s" % (
        readers, delay)


def lone_reader_that_waits(suite):
    """Nobody waits behind it: a reader that takes nothing for seconds keeps the whole send
    deadline, and gets the whole large file once it reads."""
    wait = suite.count(8.0, 3.0)
    expected = wp.response(large_content())
    suite.step("a lone reader asks for the large file and reads nothing for %.0f s" % wait)
    with wp.connect(CLIENT_LIMIT, receive_buffer=2048) as client:
        client.sendall(b"GET /large.txt HTTP/1.1\r\n\r\n")
        start = time.monotonic()
        time.sleep(wait)
        suite.step("the lone reader reads to the end, within the send deadline")
        reply = wp.read_to_end(client, start + SEND_DEADLINE + 5)
    check(reply == expected, "a lone reader that waited %.0f s got %d of its %d bytes"
          % (wait, len(reply), len(expected)))
    return "whole answer after %.0f s without reading, in %.3f s" % (
        wait, time.monotonic() - start)


def lone_slow_request(suite):
    """Nobody waits behind it: a 64 KiB body that takes a second to arrive is read whole."""
    line = b"slow body line of a lone client, arriving bit by bit\n"
    content = line * (64 * 1024 // len(line))
    pieces = 20
    step = len(content) // pieces + 1
    suite.step("64 KiB sent over a second")
    with wp.connect(15) as client:
        client.sendall(b"POST /message HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(content))
        for offset in range(0, len(content), step):
            time.sleep(1.0 / pieces)
            client.sendall(content[offset:offset + step])
        suite.step("the echo of the lone slow request, within 15 s")
        reply = wp.read_to_end(client, time.monotonic() + 15)
    check(reply == wp.echo(content), "a lone slow request was answered with %d bytes, not "
                                      "its %d-byte echo" % (len(reply), len(content)))
    return "64 KiB over 1 s echoed whole"


def trickling_clients(suite):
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
        suite.step("10 tricklers under way")
        time.sleep(1.0)
        suite.step("a request behind the tricklers, answered within 3 s")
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
