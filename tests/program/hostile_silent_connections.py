"""Rows of connections that send nothing: held a few at a time, in crowds older than the accept
deferral, in crowds larger than the listener holds, and as a flood among whole requests."""

import concurrent.futures
import time

import webserver_process as wp
from hostile_rows import (
    CLIENT_LIMIT, PROBE_REQUEST, PROBE_RESPONSE, check, connect_crowd, descriptors_for, probe)

# How long a request behind a crowd of connections that send nothing may wait: they are held
# aside and cost it nothing, and a few milliseconds are expected; the bound is for loaded machines.
CROWD_LIMIT = 1.0
# The accept deferral's time, and a while beyond it.
PAST_DEFERRAL = 8.0


def idle_connections(suite):
    """Connections that never send are dropped unanswered, ten held at a time: where the
    system holds silent connections back, it hands them over after seconds, together."""
    worst = 0.0
    slowest = 0.0
    for turn in range(suite.count(10, 1)):
        suite.step("round %d: a request while 10 idle connections are held" % (turn + 1))
        start = time.monotonic()
        clients = [wp.connect(15) for _ in range(10)]
        try:
            slowest = max(slowest, probe(CROWD_LIMIT))
            suite.step("round %d: 10 idle connections dropped within 15 s" % (turn + 1))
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


def idle_crowds(suite):
    """Connections that send nothing and are older than the accept deferral: a request behind
    them is answered at once, however many ran out of time together."""
    figures = []
    for size in ([50, 120, 200] if suite.full else [120]):
        suite.step("%d idle connections" % size)
        crowd, _ = connect_crowd(size, CLIENT_LIMIT)
        try:
            time.sleep(PAST_DEFERRAL)
            suite.step("a request behind %d idle connections %.0f s old" % (size, PAST_DEFERRAL))
            figures.append("%d: %.3f s" % (size, probe(CROWD_LIMIT)))
        finally:
            for client in crowd:
                client.close()
    return "request behind idle connections %.0f s old: %s" % (PAST_DEFERRAL,
                                                                ", ".join(figures))


def silent_crowds(suite):
    """A crowd of connections that send nothing, more than the listener holds: a request
    behind them is answered at once, its handshake never dropped."""
    figures = []
    for size in ([150, 300, 500, 1000] if suite.full else [300, 1000]):
        descriptors_for(size)
        suite.step("%d silent connections" % size)
        crowd, _ = connect_crowd(size, 1.0)
        try:
            suite.step("a request behind %d silent connections" % size)
            figures.append("%d: %.3f s" % (size, probe(CROWD_LIMIT)))
        finally:
            for client in crowd:
                client.close()
        time.sleep(0.5)
    return "request behind silent connections: " + ", ".join(figures)


def silent_flood(suite):
    """300 connections that send nothing are held while 30 clients send whole requests at
    once: every one of those is answered."""
    runs = suite.count(20, 1)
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
        suite.step("run %d: 300 silent connections" % (run + 1))
        flood = wp.connect_without_waiting(300)
        try:
            suite.step("run %d: 30 requests among the silent connections" % (run + 1))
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
    suite.step("the answers of every run")
    check(not failed, "%d of %d runs left requests unanswered (per run %s): %s"
          % (len(failed), runs, unanswered, "; ".join(failed)))
    return "%d runs of 300 silent + 30 requests: unanswered per run %s, slowest answer %.2f s" % (
        runs, unanswered, slowest)
