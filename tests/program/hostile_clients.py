#!/usr/bin/env python3
"""Clients that try to hold, kill or starve the built webserver, over loopback.

Each row ends with a probe request that must be answered byte for byte in time, and the process
must be alive after it. The figures measured are printed at the end.

    hostile_clients.py WEBSERVER [--full] [--only ROW] [--wine LOADER]
                       [--slow-readers N] [--soak-requests N]

Without --full the rows run with fewer repetitions and shorter holds; --full runs every row in
full, with the soak. The program runs from a temporary folder whose ../repo/ holds the fixture
files, with canary files above that content folder that no response may ever contain.

With --wine the program (a Windows build) is started through Wine's loader, in the Wine prefix
the environment names; the rows that Wine cannot model are skipped with their reason. Its desktop
opener is found as Wine's browser finds one by default, as xdg-open on PATH. The process measured
is the Wine process that runs the program: its resident memory is the program's and Wine's own,
so its growth means what it means natively; its descriptors are only those Wine holds in it.

The rows stand by family in the hostile_*.py files beside this one, what they share in
hostile_rows.py; this file runs them in one order, on one server that a row may restart.
"""

import argparse
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_abrupt_ends  # noqa: E402
import hostile_bursts  # noqa: E402
import hostile_files  # noqa: E402
import hostile_process  # noqa: E402
import hostile_silent_connections  # noqa: E402
import hostile_slow_clients  # noqa: E402
import hostile_strange_requests  # noqa: E402
import webserver_process as wp  # noqa: E402
from hostile_rows import PROBE_LIMIT, check, fixture_workspace, probe  # noqa: E402

START_LIMIT = 15.0
# A row that runs longer than this says at this pace that it is still going.
PROGRESS_EVERY = 20.0

# Rows skipped under Wine, and why: what Wine cannot model, and what fails there for now.
UNDER_WINE_SKIPPED = {
    "descriptor table full":
        "Wine opens the program's sockets and files in the wineserver, in that process's "
        "descriptor table, so a limit on the program's own table leaves accept and open working",
}


class Progress:
    """While a row runs, a line every PROGRESS_EVERY seconds with the step it is at, so that a
    long run shows it is alive and a stuck one where it stands."""

    def __init__(self, name, suite):
        self.name = name
        self.suite = suite
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._tell, daemon=True)

    def _tell(self):
        started = time.monotonic()
        while not self.done.wait(PROGRESS_EVERY):
            print("    ... %s: %.0f s so far, step %r" % (
                self.name, time.monotonic() - started, self.suite.current_step), flush=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        self.thread.join()


class Suite:
    """The run: its settings, the server the rows share, and the figures and failures so far. A
    row is a function of the suite that returns the text of its figure; a row that needs a
    server of its own stops the shared one and starts it again at its end."""

    def __init__(self, full, only, wine=None, slow_readers=None, soak_requests=None):
        self.full = full
        self.only = only
        self.command = ([wine] if wine else []) + [wp.EXECUTABLE]
        self.skipped_rows = UNDER_WINE_SKIPPED if wine else {}
        self.slow_reader_count = slow_readers or self.count(100, 1)
        self.soak_request_count = soak_requests or self.count(100000, 3000)
        self.workspace = fixture_workspace()
        self.server = None
        self.current_step = None
        self.figures = []
        self.failures = []
        self.skipped = []

    def count(self, full, short):
        return full if self.full else short

    def launch(self, console=subprocess.DEVNULL):
        """The program started in the fixture workspace, once it listens."""
        server = wp.Program(self.workspace, command=self.command, console=console)
        try:
            server.wait_until_serving(START_LIMIT)
        except AssertionError:
            server.kill()
            raise
        return server

    def start(self):
        # Every start follows an ended server, whose port may not be free yet under Wine.
        wp.wait_until_port_free(START_LIMIT)
        self.server = self.launch()

    def step(self, name):
        """Names what the row does from here on, for the report of a failure."""
        self.current_step = name

    def row(self, name, body, probe_limit=PROBE_LIMIT):
        if self.only and self.only not in name:
            return
        print("--- %s" % name, flush=True)
        if name in self.skipped_rows:
            self.skipped.append("%s: %s" % (name, self.skipped_rows[name]))
            print("    SKIPPED: %s" % self.skipped_rows[name], flush=True)
            return
        started = time.monotonic()
        try:
            self.step("start the server")
            if self.server is None or not self.server.alive():
                self.start()
            self.step("the row")
            with Progress(name, self):
                detail = body(self)
            self.step("the server alive after the row")
            check(self.server.alive(), "the server died, status %s" % self.server.process.returncode)
            self.step("probe after the row")
            delay = probe(probe_limit)
            self.step("the server alive after the probe")
            check(self.server.alive(), "the server died after the probe, status %s"
                  % self.server.process.returncode)
            figure = "%-34s probe %.3f s" % (name, delay)
            if detail:
                figure += "; " + detail
            figure += " (row took %.1f s)" % (time.monotonic() - started)
            self.figures.append(figure)
            print("    " + figure, flush=True)
        except (AssertionError, OSError) as failure:
            report = "row %r, step %r: %s" % (
                name, self.current_step,
                "%r" % failure if isinstance(failure, OSError) else failure)
            self.failures.append(report)
            print("    FAILED: %s" % report, flush=True)
            if self.server is not None:
                self.server.kill()
                print("    the program's standard error: %r" % self.server.stderr(), flush=True)
                self.server = None

    def stop_server(self):
        """For a row that runs servers of its own: the row's server ended, start() starts it
        again."""
        self.step("stop the row's server")
        self.server.stop_or_kill()
        self.server = None

    def rows(self):
        """Every row, in the order of the run: a row meets the server as the rows before it left
        it, so the order stays."""
        return [
            ("1000 prompt clients" if self.full else "prompt clients",
             hostile_bursts.prompt_clients),
            ("idle connections", hostile_silent_connections.idle_connections),
            ("idle crowds past the deferral", hostile_silent_connections.idle_crowds),
            ("silent crowds", hostile_silent_connections.silent_crowds),
            ("request then FIN", hostile_abrupt_ends.request_then_fin),
            ("request then RST", hostile_abrupt_ends.request_then_rst),
            ("RST halfway through a response", hostile_abrupt_ends.rst_halfway),
            ("slow readers", hostile_slow_clients.slow_readers),
            ("5 readers that never read", hostile_slow_clients.readers_that_never_read),
            ("a lone reader that waits", hostile_slow_clients.lone_reader_that_waits),
            ("1 MB line without a line end", hostile_strange_requests.long_line),
            ("endless body lines", hostile_strange_requests.streaming_body),
            ("garbage", hostile_strange_requests.garbage),
            ("traversal table", hostile_strange_requests.traversal),
            ("FIFO, devices, sockets, huge files", hostile_files.special_files),
            ("file growing while served", hostile_files.growing_file),
            ("file cut short or replaced while served", hostile_files.changing_file),
            ("file changing while served, traced to a file", hostile_files.changing_file_traced),
            ("burst of 500 connects", hostile_bursts.burst),
            ("console that takes nothing", hostile_process.console_that_takes_nothing),
            ("descriptor table full", hostile_process.descriptor_table_full),
            ("a lone slow request", hostile_slow_clients.lone_slow_request),
            ("10 trickling clients", hostile_slow_clients.trickling_clients),
            ("flood of silent connections", hostile_silent_connections.silent_flood),
            ("soak", hostile_process.soak),
            ("Enter while a client holds", hostile_process.enter_while_held),
        ]

    def run(self):
        try:
            for name, body in self.rows():
                self.row(name, body)
        finally:
            if self.server is not None:
                self.server.stop_or_kill()
            self.workspace.remove()
        print("\nfigures (%s):" % ("full" if self.full else "short"))
        for figure in self.figures:
            print("  " + figure)
        if self.skipped:
            print("\nskipped rows:")
            for skipped in self.skipped:
                print("  " + skipped)
        if self.failures:
            print("\nfailed rows:")
            for failure in self.failures:
                print("  " + failure)
        return not self.failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("webserver")
    parser.add_argument("--full", action="store_true", help="every row in full, with the soak")
    parser.add_argument("--only", help="run only the rows whose name holds this text")
    parser.add_argument("--wine", metavar="LOADER", help="start the program through Wine's loader")
    parser.add_argument("--slow-readers", type=int, metavar="N",
                        help="slow readers in a row (1 short, 100 full)")
    parser.add_argument("--soak-requests", type=int, metavar="N",
                        help="requests of the soak (3000 short, 100 000 full)")
    arguments = parser.parse_args()
    wp.EXECUTABLE = os.path.abspath(arguments.webserver)
    suite = Suite(arguments.full, arguments.only, arguments.wine, arguments.slow_readers,
                  arguments.soak_requests)
    sys.exit(0 if suite.run() else 1)


if __name__ == "__main__":
    main()
