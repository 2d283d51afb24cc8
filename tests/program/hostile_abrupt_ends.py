"""Rows of clients that end their connection early: a FIN after the request, a reset after it,
and a reset halfway through the answer."""

import time

import webserver_process as wp
from hostile_rows import CLIENT_LIMIT, PROBE_REQUEST, PROBE_RESPONSE, check, large_content


def request_then_fin(suite):
    answered = 0
    slowest = 0.0
    total = suite.count(100, 20)
    suite.step("%d probe requests, each ended by FIN" % total)
    for _ in range(total):
        start = time.monotonic()
        answered += wp.exchange(PROBE_REQUEST, CLIENT_LIMIT, finish=True) == PROBE_RESPONSE
        slowest = max(slowest, time.monotonic() - start)
    check(answered == total, "%d of %d requests ended by FIN got the probe's answer, expected all"
          % (answered, total))
    return "%d of %d answered, slowest %.3f s" % (answered, total, slowest)


def request_then_rst(suite):
    total = suite.count(100, 20)
    suite.step("%d requests for the large file, each ended by RST" % total)
    for _ in range(total):
        client = wp.connect(CLIENT_LIMIT)
        client.sendall(b"GET /large.txt HTTP/1.1\r\n\r\n")
        wp.reset(client)


def rst_halfway(suite):
    expected = len(wp.response(large_content()))
    for turn in range(suite.count(100, 10)):
        suite.step("round %d: half the large response read, then RST" % (turn + 1))
        client = wp.connect(CLIENT_LIMIT)
        client.sendall(b"GET /large.txt HTTP/1.1\r\n\r\n")
        received = 0
        while received < expected // 2:
            chunk = client.recv(262144)
            check(chunk, "the large response ended after %d of its %d bytes"
                  % (received, expected))
            received += len(chunk)
        wp.reset(client)
