"""Rows of requests no browser sends: a line without end, a body without end, garbage, and
targets that try to climb out of the content folder or open devices."""

import random
import time

import webserver_process as wp
from hostile_rows import CANARY, CLIENT_LIMIT, DEVICE_NAMES, check

REQUEST_CAP = 1024 * 1024


def long_line(suite):
    worst_length = 0
    for turn in range(suite.count(100, 3)):
        suite.step("round %d: a 1 MB line, answered within 30 s" % (turn + 1))
        with wp.connect(30) as client:
            client.sendall(b"GET /" + b"y" * (1000 * 1000))
            reply = wp.read_to_end(client, time.monotonic() + 30)
        content = wp.content_of(reply)
        check(content is not None, "no well-formed answer to a 1 MB line: %r" % reply[:200])
        worst_length = max(worst_length, len(content))
    # The echo is the target and the body, and this line is both.
    check(worst_length <= 2 * REQUEST_CAP + 2, "echo of %d bytes, at most %d expected"
          % (worst_length, 2 * REQUEST_CAP + 2))
    return "longest echo %d bytes" % worst_length


def streaming_body(suite):
    """A body that never ends: the server stops reading at the cap and answers; its memory
    stays bounded."""
    base = suite.server.resident_kib()
    peak = base
    longest = 0
    line = b"streamed body line\r\n"
    chunk = line * 4096
    heads = [b"POST /stream HTTP/1.1\r\n",
             b"POST /stream HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n"]
    for number in range(suite.count(100, 2)):
        suite.step("endless body %d (%s), answered within 30 s" % (
            number + 1, "with a length" if number % 2 else "without a length"))
        client = wp.connect(30)
        client.sendall(heads[number % 2])
        client.setblocking(False)
        reply = bytearray()
        sent = 0
        deadline = time.monotonic() + 30
        ended = False
        while not ended and time.monotonic() < deadline:
            peak = max(peak, suite.server.resident_kib())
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
        content = wp.content_of(bytes(reply))
        check(content is not None, "no well-formed answer to an endless body (sent %d bytes, "
                                   "got %r)" % (sent, bytes(reply[:200])))
        longest = max(longest, len(content))
    suite.step("the answers and the memory after the endless bodies")
    check(0 < longest <= REQUEST_CAP, "answer of %d bytes to an endless body, expected 1 to %d"
          % (longest, REQUEST_CAP))
    growth = peak - base
    check(growth < 32 * 1024, "resident memory grew by %d KiB, less than 32 MiB expected"
          % growth)
    return "longest answer %d bytes, resident peak +%d KiB" % (longest, growth)


def garbage(suite):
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
        for turn in range(suite.count(100, 5)):
            suite.step("%s, round %d" % (name, turn + 1))
            reply = wp.exchange(payload(), within=15)
            check(reply == b"" or wp.content_of(reply) is not None,
                  "%s: malformed answer %r" % (name, reply[:200]))
            check(CANARY.strip() not in reply, "%s: canary served" % name)
            answers += reply != b""
        counts.append("%s %d answered" % (name, answers))
    return ", ".join(counts)


def traversal(suite):
    targets = [b"../x", b"a/../../x", b"..%2fx", b"%2e%2e/x", b"..\\x", b"/etc/passwd",
               b"C:x", b"C:../x", b"x::$DATA", b"portal.htm::$DATA", b"..\0/x",
               b"a.txt\0/../../x", b".. /x", b"../secret.txt", b"...", b".../x",
               b"portal.htm.", b"../portal.htm", b"./../x.txt", b"a/./../../x",
               b"a/" * 2048 + b"x.txt", b"a/" * 20480 + b"x.txt"]
    targets += [name.encode() for name in DEVICE_NAMES]
    targets += [b"a/" + name.encode() for name in DEVICE_NAMES]
    served = 0
    for target in targets:
        for request in (b"GET /" + target + b" HTTP/1.1\r\n\r\n", b"GET /" + target + b"\r\n\r\n"):
            suite.step("target %r" % request[:80])
            reply = wp.exchange(request, CLIENT_LIMIT)
            check(CANARY.strip() not in reply, "canary served for %r" % target[:80])
            content = wp.content_of(reply)
            check(content is not None, "malformed answer for %r: %r"
                  % (target[:80], reply[:200]))
            served += len(content) > 0
    return "%d targets, none served a canary" % len(targets)
