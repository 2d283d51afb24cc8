#!/usr/bin/env python3
"""Enter (or a signal) while a client holds the worker and more clients fill the backlog: the
program must end within 2 s, with status 0 (or as that signal ends a program).

    stop_while_held.py [--launcher COMMAND] [--queued N] [--signal NAME [--status N]] WEBSERVER

The program runs from a temporary folder whose ../repo/ holds a large file. One client asks for
it and never reads, which holds the worker in its send for as long as the send deadline allows;
N more clients (200 by default) connect behind it, more than the backlog holds. `--signal` stops
it with that signal (INT, TERM, HUP) instead of Enter; it must then end as the signal ends it, or
with the status --status gives (see stop_on_signal.py). `--launcher` runs the program through
another program, such as Wine.
"""

import argparse
import os
import shlex
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webserver_process as wp  # noqa: E402

STOP_LIMIT = 2.0
START_LIMIT = 60.0
LARGE = b"a line of the large file that the held client never reads\n" * 150000


def stop_while_held(queued, launcher=(), stop_signal=None):
    """Returns (exit status or None if still running, seconds from Enter, or from `stop_signal`
    if given, to the end)."""
    workspace = wp.Workspace()
    clients = []
    program = None
    try:
        workspace.write("repo/large.txt", LARGE)
        program = wp.Program(workspace, command=list(launcher) + [wp.EXECUTABLE],
                             console=subprocess.DEVNULL)
        # Under Wine the interface may open in a browser of the prefix's choosing, not ours.
        program.wait_until_listening(START_LIMIT)
        clients = wp.hold_worker(b"GET /large.txt HTTP/1.1\r\n\r\n", receive_buffer=4096,
                                 queued=queued)
        time.sleep(0.3)
        if stop_signal is None:
            return program.time_enter(10)
        return program.time_signal(stop_signal, 10)
    finally:
        for client in clients:
            client.close()
        if program is not None:
            program.kill()
        workspace.remove()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("webserver")
    parser.add_argument("--launcher", default="", help="program that runs the webserver")
    parser.add_argument("--queued", type=int, default=200, help="clients behind the held one")
    parser.add_argument("--signal", help="signal that stops it instead of Enter")
    parser.add_argument("--status", type=int, help="exit status expected after the signal")
    arguments = parser.parse_args()
    wp.EXECUTABLE = os.path.abspath(arguments.webserver)
    number = None if arguments.signal is None else signal.Signals["SIG" + arguments.signal]
    expected = 0 if number is None else -number
    if arguments.status is not None:
        expected = arguments.status
    status, took = stop_while_held(arguments.queued, shlex.split(arguments.launcher), number)
    print("%s with a held worker and %d queued clients: status %s after %.3f s"
          % ("Enter" if number is None else number.name, arguments.queued, status, took))
    sys.exit(0 if status == expected and took <= STOP_LIMIT else 1)


if __name__ == "__main__":
    main()
