#!/usr/bin/env python3
"""A stop signal right after five answers: the trace file must hold all five whole, and the
program must end within 2 s as the signal ends it.

    stop_on_signal.py [--launcher COMMAND] [--status N] SIGNAL WEBSERVER

SIGNAL is a name such as INT. The status expected is the signal's own (a program ended by it)
unless --status gives another: under Wine a SIGINT is the console's Ctrl-C, after which a
console program ends with 0xC000013A, seen here as its low byte, 58. `--launcher` runs the
program through another program, such as Wine.
"""

import argparse
import os
import shlex
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webserver_process as wp  # noqa: E402

STOP_LIMIT = 2.0
START_LIMIT = 60.0
REQUESTS = 5
CONTENT = b"served before the signal\n"


def stop_after_requests(number, launcher=()):
    """Returns (exit status or None if still running, seconds from the signal to the end, the
    trace file's bytes)."""
    workspace = wp.Workspace()
    program = None
    try:
        workspace.write("repo/a.txt", CONTENT)
        trace_path = os.path.join(workspace.root, "trace")
        with open(trace_path, "wb") as trace_file:
            program = wp.Program(workspace, command=list(launcher) + [wp.EXECUTABLE],
                                 console=trace_file.fileno())
        # Under Wine the interface may open in a browser of the prefix's choosing, not ours.
        program.wait_until_listening(START_LIMIT)
        for _ in range(REQUESTS):
            if wp.exchange(b"GET /a.txt HTTP/1.1\r\n\r\n") != wp.response(CONTENT):
                raise AssertionError("a request before the signal was answered wrongly")
        # At once: the last trace is still on its way to the file.
        status, took = program.time_signal(number, 10)
        with open(trace_path, "rb") as trace_file:
            trace = trace_file.read()
        return status, took, trace
    finally:
        if program is not None:
            program.kill()
        workspace.remove()


def whole(trace):
    """Whether the trace holds every request whole: each answer followed by its last line, the
    last one ending the trace."""
    finished = wp.response(CONTENT) + wp.FINISHED
    return trace.count(finished) == REQUESTS and trace.endswith(finished)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("signal")
    parser.add_argument("webserver")
    parser.add_argument("--launcher", default="", help="program that runs the webserver")
    parser.add_argument("--status", type=int, help="exit status expected")
    arguments = parser.parse_args()
    number = signal.Signals["SIG" + arguments.signal]
    wp.EXECUTABLE = os.path.abspath(arguments.webserver)
    expected = -number if arguments.status is None else arguments.status
    status, took, trace = stop_after_requests(number, shlex.split(arguments.launcher))
    print("SIG%s after %d requests: status %s after %.3f s, %d of them whole in the trace file"
          % (arguments.signal, REQUESTS, status, took,
             trace.count(wp.response(CONTENT) + wp.FINISHED)))
    sys.exit(0 if status == expected and took <= STOP_LIMIT and whole(trace) else 1)


if __name__ == "__main__":
    main()
