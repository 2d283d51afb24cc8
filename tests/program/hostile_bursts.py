"""Rows of many clients at once: whole requests from a crowd of client processes, and a burst of
connects while the worker is held."""

import multiprocessing
import time

import webserver_process as wp
from hostile_rows import CLIENT_LIMIT, PROBE_RESPONSE, check, connect_crowd, descriptors_for

# A handshake the system dropped is resent after a second: a burst accepted within this resent none.
BURST_LIMIT = 1.0

PROMPT_MIX = [
    (b"GET /probe.txt HTTP/1.1\r\nHost: x\r\n\r\n", PROBE_RESPONSE),
    (b"GET / HTTP/1.0\r\n\r\n", wp.response(b"<p>portal</p>\n")),
    (b"GET /page.txt HTTP/1.1\r\n\r\n", wp.response(b"a served page\n")),
]


def prompt_client(number):
    """A full GET sent at once; whether the exact answer came, and the seconds it took."""
    request, expected = PROMPT_MIX[number % len(PROMPT_MIX)]
    start = time.monotonic()
    try:
        return wp.exchange(request, CLIENT_LIMIT) == expected, time.monotonic() - start
    except OSError:
        return False, time.monotonic() - start


def prompt_clients(suite):
    total = suite.count(1000, 200)
    suite.step("%d prompt clients at once" % total)
    with multiprocessing.Pool(8) as pool:
        outcomes = pool.map(prompt_client, range(total), chunksize=10)
    lost = total - sum(answered for answered, _ in outcomes)
    slowest = max(took for _, took in outcomes)
    check(lost <= 1, "%d of %d prompt clients without their exact answer, at most 1 may be"
          % (lost, total))
    return "%d clients, %d unanswered, slowest answer %.3f s" % (total, lost, slowest)


def burst(suite):
    """500 connects at once while the worker waits on a request that trickles in: the system
    accepts every one at once, none of their handshakes dropped and resent."""
    total = 500
    descriptors_for(total)
    suite.step("a request that trickles in holds the worker")
    busy = wp.connect(CLIENT_LIMIT)
    busy.sendall(b"GET /probe.txt HTTP/1.1\r\n")
    try:
        suite.step("%d connects at once" % total)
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
