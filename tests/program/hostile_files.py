"""Rows of files that are not what a request expects: no regular file or too large, growing, cut
short or replaced while served, and changed while served with the trace to a file."""

import os
import random
import socket
import threading
import time

import webserver_process as wp
from hostile_rows import LARGEST_FILE, PROBE_LIMIT, check, stop_with_enter


def special_files(suite):
    """What is no regular file, or too large to serve, is answered at once like a missing
    file: a FIFO nobody writes, links to /dev/zero and /dev/null, a socket file, and a sparse
    file of 1 GiB. The server's memory stays put."""
    repo = suite.workspace.repo
    suite.step("make the special files")
    os.mkfifo(os.path.join(repo, "fifo.txt"))
    os.symlink("/dev/zero", os.path.join(repo, "zero.txt"))
    os.symlink("/dev/null", os.path.join(repo, "null.txt"))
    bound = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    bound.bind(os.path.join(repo, "socket.txt"))
    with open(os.path.join(repo, "huge.txt"), "wb") as huge:
        huge.truncate(1024 * 1024 * 1024)
    base = suite.server.resident_kib()
    worst = 0.0
    try:
        for name in ("fifo.txt", "zero.txt", "null.txt", "socket.txt", "huge.txt"):
            for turn in range(suite.count(20, 2)):
                suite.step("ask for %s (%d), answered within %.0f s"
                          % (name, turn + 1, PROBE_LIMIT))
                start = time.monotonic()
                reply = wp.exchange(b"GET /" + name.encode() + b" HTTP/1.1\r\n\r\n",
                                    within=PROBE_LIMIT + 3)
                took = time.monotonic() - start
                check(reply == wp.response(b""), "%s answered %r, expected an empty answer"
                      % (name, reply[:200]))
                check(took <= PROBE_LIMIT, "%s answered after %.2f s, limit %.1f s"
                      % (name, took, PROBE_LIMIT))
                worst = max(worst, took)
    finally:
        bound.close()
        for name in ("fifo.txt", "zero.txt", "null.txt", "socket.txt", "huge.txt"):
            os.remove(os.path.join(repo, name))
    suite.step("the memory after the special files")
    growth = suite.server.resident_kib() - base
    check(growth < 32 * 1024, "resident memory grew by %d KiB, less than 32 MiB expected"
          % growth)
    return "worst answer %.3f s, resident %+d KiB" % (worst, growth)


def growing_file(suite):
    """A file that grows while it is asked for is served up to the size it had when opened,
    each answer a beginning of the file, and refused once it is too large: never read to
    its moving end."""
    path = os.path.join(suite.workspace.repo, "growing.txt")
    line = b"a line of a file that grows while it is served\n"
    block = line * (65536 // len(line))
    cap = 3 * LARGEST_FILE
    done = threading.Event()

    def grow():
        # About 30 MB/s: past the largest file served within the first second.
        written = 0
        with open(path, "wb", buffering=0) as out:
            deadline = time.monotonic() + suite.count(10.0, 3.0)
            while written < cap and time.monotonic() < deadline and not done.is_set():
                out.write(block)
                written += len(block)
                time.sleep(0.002)
        done.set()

    def beginning(length):
        return (block * (length // len(block) + 1))[:length]

    with open(path, "wb"):
        pass
    writer = threading.Thread(target=grow, daemon=True)
    base = suite.server.resident_kib()
    peak = base
    served = refused = longest = 0
    writer.start()
    try:
        while not done.is_set():
            suite.step("answer %d for the growing file, within 10 s" % (served + refused + 1))
            reply = wp.exchange(b"GET /growing.txt HTTP/1.1\r\n\r\n", within=10)
            peak = max(peak, suite.server.resident_kib())
            content = wp.content_of(reply)
            check(content is not None, "malformed answer %r" % reply[:200])
            check(len(content) <= LARGEST_FILE, "an answer of %d bytes, at most %d expected"
                  % (len(content), LARGEST_FILE))
            # A last line cut short by the size when opened gains its line feed.
            check(content == beginning(len(content)) or
                  (content.endswith(b"\n") and content[:-1] == beginning(len(content) - 1)),
                  "an answer of %d bytes that is not a beginning of the file"
                  % len(content))
            if content:
                served += 1
                longest = max(longest, len(content))
            else:
                refused += 1
    finally:
        done.set()
        writer.join()
        os.remove(path)
    suite.step("the memory after the growing file")
    growth = peak - base
    check(growth < 3 * LARGEST_FILE // 1024, "resident memory grew by %d KiB, less than %d "
          "KiB expected" % (growth, 3 * LARGEST_FILE // 1024))
    return "%d answers served (longest %d bytes), %d empty; resident peak %+d KiB" % (
        served, longest, refused, growth)


def changing_file(suite):
    """A file cut short and replaced while it is asked for: every answer says exactly the
    length it carries, and holds only lines of the file, the last perhaps cut short (a read
    that meets a cut may give zeros, as the system has it)."""
    path = os.path.join(suite.workspace.repo, "changing.txt")
    body = b"a line of a file that is cut short and replaced while it is served"
    done = threading.Event()
    changes = [0]

    def version(rng):
        ending = rng.choice([b"\n", b"\r\n"])
        text = (body + ending) * rng.randint(1, 60000)
        return text if rng.random() < 0.5 else text[:-len(ending)]

    def change():
        rng = random.Random(21)
        deadline = time.monotonic() + suite.count(10.0, 2.0)
        while time.monotonic() < deadline:
            # Cut short where it is, maybe under a read; or replaced by a new file, which
            # a read of the old one does not see.
            if rng.random() < 0.5:
                with open(path, "r+b") as out:
                    out.truncate(rng.randrange(os.fstat(out.fileno()).st_size + 1))
            else:
                with open(path + ".new", "wb") as out:
                    out.write(version(rng))
                os.replace(path + ".new", path)
            changes[0] += 1
            time.sleep(rng.random() * 0.004)
        done.set()

    def held(line, last):
        # A read that meets a cut may give zeros for some of what the file held there.
        if b"\0" in line:
            return all(part in body + b"\r" for part in line.split(b"\0"))
        if last:
            return body.startswith(line[:-1] if line.endswith(b"\r") else line)
        return line == body

    with open(path, "wb") as out:
        out.write(body + b"\n")
    changer = threading.Thread(target=change, daemon=True)
    served = 0
    changer.start()
    try:
        while not done.is_set():
            suite.step("answer %d for the changing file, within 10 s" % (served + 1))
            reply = wp.exchange(b"GET /changing.txt HTTP/1.1\r\n\r\n", within=10)
            content = wp.content_of(reply)
            check(content is not None, "an answer whose length field is not its length: %r"
                  % reply[:200])
            if content:
                check(content.endswith(b"\n"), "an answer that does not end in a line feed")
                lines = content[:-1].split(b"\n")
                check(all(held(line, n == len(lines) - 1) for n, line in enumerate(lines)),
                      "an answer of %d bytes with a line the file never held"
                      % len(content))
            served += 1
    finally:
        done.set()
        changer.join()
        os.remove(path)
    return "%d answers during %d changes" % (served, changes[0])


def changing_file_traced(suite):
    """A large file cut short or rewritten in place while it is served, the trace to a file
    written at its offset: the trace holds every answer exactly as it went out on the wire,
    whatever the file held by the time the trace was written."""
    suite.stop_server()
    path = os.path.join(suite.workspace.repo, "changed.txt")
    trace_path = os.path.join(suite.workspace.run, "changed-trace.txt")
    line = b"a line of a file that changes while it is served and traced %c\n"
    rng = random.Random(24)

    def version():
        # 5 to 8 MiB.
        return line.replace(b"%c", bytes([rng.choice(b"abcdefgh")])) * rng.randint(85000, 135000)

    suite.step("start a server whose trace is a file written at its offset")
    descriptor = os.open(trace_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        server = suite.launch(console=descriptor)
    finally:
        os.close(descriptor)
    replies = []
    try:
        for number in range(suite.count(100, 30)):
            suite.step("answer %d for the changed file, within 10 s" % (number + 1))
            with open(path + ".new", "wb") as out:
                out.write(version())
            os.replace(path + ".new", path)
            with wp.connect(10) as client:
                client.sendall(b"GET /changed.txt HTTP/1.1\r\n\r\n")
                # While the file is read, or between the answer and its trace.
                time.sleep(rng.random() * 0.004)
                with open(path, "r+b") as out:
                    if rng.random() < 0.5:
                        out.truncate(rng.randrange(os.fstat(out.fileno()).st_size + 1))
                    else:
                        out.write(version()[:os.fstat(out.fileno()).st_size])
                reply = wp.read_to_end(client, time.monotonic() + 10)
            check(wp.content_of(reply) is not None,
                  "an answer whose length field is not its length: %r" % reply[:200])
            replies.append(reply)
        suite.step("Enter, to have the whole trace written")
        stop_with_enter(server, "changed file")
    finally:
        server.kill()
        os.remove(path)
    suite.step("the trace against the answers")
    with open(trace_path, "rb") as trace_file:
        trace = trace_file.read()
    os.remove(trace_path)
    marker = b"\n\n  response message:" + wp.RULE
    traced = [part[:part.rfind(wp.FINISHED)] for part in trace.split(marker)[1:]]
    check(len(traced) == len(replies), "%d responses traced, %d answered"
          % (len(traced), len(replies)))
    differing = [n for n, (shown, sent) in enumerate(zip(traced, replies)) if shown != sent]
    check(not differing, "%d traced responses differ from their answers, the first number %d"
          % (len(differing), differing[0] if differing else -1))
    suite.step("start the server again")
    suite.start()
    return "%d answers, each changed while served, each traced as sent" % len(replies)
