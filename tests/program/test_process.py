"""The program as a process: banner, start-up help, interface launch, stopping, a port in use,
restart, and connections served one at a time."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stop_on_signal  # noqa: E402
import stop_while_held  # noqa: E402
import webserver_process as wp  # noqa: E402

STOP_LIMIT = stop_while_held.STOP_LIMIT
PAGE = b"<!doctype html>\n<title>fixture</title>\n<p>served from the fixture</p>\n"


class ProgramCase(unittest.TestCase):
    def new_program(self, with_opener=True, **options):
        workspace = wp.Workspace(with_opener)
        workspace.write("repo/portal.htm", PAGE)
        workspace.write("repo/a.txt", b"first client\n")
        workspace.write("repo/b.txt", b"second client\n")
        self.addCleanup(workspace.remove)
        program = wp.Program(workspace, **options)
        self.addCleanup(program.kill)
        return program


class StartAndStop(ProgramCase):
    def test_banner_and_interface_url(self):
        program = self.new_program()
        program.wait_until_serving()
        self.assertEqual(program.workspace.opener_record(), (1, wp.launched_url()))
        self.assertEqual(program.stop(), 0)
        # Nothing else: the stop itself shows on the console as nothing.
        self.assertEqual(program.stdout(), wp.STARTED)
        self.assertEqual(program.stderr(), wp.how_to_use(program.workspace.repo))

    def test_enter_and_end_of_input_each_stop_it_with_status_0(self):
        for how in ("enter", "end of input"):
            with self.subTest(how=how):
                program = self.new_program()
                program.wait_until_serving()
                began = time.monotonic()
                if how == "enter":
                    program.press_enter()
                else:
                    program.close_input()
                self.assertEqual(program.wait(), 0)
                took = time.monotonic() - began
                print("\n  stop on %s took %.3f s" % (how, took), file=sys.stderr)
                self.assertLess(took, wp.PROMPTLY)

    def test_enter_while_a_client_holds_the_worker_still_ends_with_status_0(self):
        program = self.new_program()
        program.wait_until_serving()
        client = wp.connect()
        self.addCleanup(client.close)
        client.sendall(b"GET /a.txt HTTP/1.1\r\n")
        keep_talking = threading.Event()
        keep_talking.set()

        def dribble():
            for _ in range(100):
                if not keep_talking.is_set():
                    return
                try:
                    client.sendall(b"X-Slow: yes\r\n")
                except OSError:
                    return
                time.sleep(0.05)

        talker = threading.Thread(target=dribble, daemon=True)
        talker.start()
        time.sleep(0.1)
        began = time.monotonic()
        program.press_enter()
        status = program.wait()
        took = time.monotonic() - began
        keep_talking.clear()
        talker.join(wp.PROMPTLY)
        print("\n  stop with a client being served took %.3f s" % took, file=sys.stderr)
        self.assertEqual(status, 0, program.stderr())
        self.assertLess(took, wp.PROMPTLY)

    def test_enter_with_a_held_worker_and_a_full_backlog_ends_within_2_s(self):
        status, took = stop_while_held.stop_while_held(queued=200, launcher=wp.LAUNCHER)
        print("\n  stop with a held worker and 200 queued clients took %.3f s" % took,
              file=sys.stderr)
        self.assertEqual(status, 0)
        self.assertLessEqual(took, stop_while_held.STOP_LIMIT)

    def test_each_stop_signal_leaves_every_request_whole_in_the_trace_and_ends_by_it(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                if wp.under_wine() and number != signal.SIGINT:
                    self.skipTest(wp.WINE_HAS_NO_SUCH_SIGNAL)
                status, took, trace = stop_on_signal.stop_after_requests(number, wp.LAUNCHER)
                print("\n  stop on %s took %.3f s" % (number.name, took), file=sys.stderr)
                # A shell sees that the program was ended by the signal.
                self.assertEqual(status, wp.status_after_signal(number))
                self.assertLessEqual(took, STOP_LIMIT)
                self.assertTrue(stop_on_signal.whole(trace), trace[-300:])

    def test_each_stop_signal_with_a_held_worker_ends_it_within_2_s(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                if wp.under_wine() and number != signal.SIGINT:
                    self.skipTest(wp.WINE_HAS_NO_SUCH_SIGNAL)
                status, took = stop_while_held.stop_while_held(queued=20, launcher=wp.LAUNCHER,
                                                               stop_signal=number)
                print("\n  %s with a held worker took %.3f s" % (number.name, took),
                      file=sys.stderr)
                self.assertEqual(status, wp.status_after_signal(number))
                self.assertLessEqual(took, STOP_LIMIT)

    def test_input_already_at_end_does_not_wait(self):
        program = self.new_program()
        program.close_input()
        self.assertEqual(program.wait(), 0)
        self.assertEqual(program.stdout(), wp.STARTED)


class StartUpHelp(unittest.TestCase):
    def test_standard_error_tells_where_the_files_are_and_what_is_missing(self):
        cases = [
            # name, content folder, default page, opener (None: none on PATH), error lines
            ("folder present", True, True, "0", []),
            ("folder missing", False, False, "0", ["no default page"]),
            ("default page missing", True, False, "0", ["no default page"]),
            ("opener missing", True, True, None, ["no browser"]),
            ("opener failing", True, True, "3", ["no browser"]),
        ]
        for name, with_folder, with_page, opener, problems in cases:
            with self.subTest(name):
                if wp.under_wine() and opener != "0":
                    self.skipTest(wp.WINE_HAS_ITS_OWN_OPENERS)
                workspace = wp.Workspace(with_opener=opener is not None)
                self.addCleanup(workspace.remove)
                if with_page:
                    workspace.write("repo/portal.htm", b"<p>page</p>\n")
                if not with_folder:
                    shutil.rmtree(workspace.repo)
                program = wp.Program(workspace, path="" if opener is None else None,
                                     environment={"OPENER_STATUS": opener or "0"})
                self.addCleanup(program.kill)
                expected = wp.how_to_use(workspace.repo)
                if "no default page" in problems:
                    expected += wp.no_default_page(workspace.repo, not with_folder)
                if "no browser" in problems:
                    expected += wp.NO_BROWSER
                program.wait_for_error_lines(expected.count(b"\n"))
                self.assertEqual(program.stop(), 0)
                # Standard output holds the trace and nothing else.
                self.assertEqual(program.stdout(), wp.STARTED)
                self.assertEqual(program.stderr(), expected)


class Opener(ProgramCase):
    def test_opener_talking_and_lingering_neither_reaches_the_console_nor_holds_the_server(self):
        if wp.under_wine():
            self.skipTest(wp.WINE_OPENS_WITH_ITS_STREAMS)
        # The program gives an opener a moment to fail, and the thread sanitizer's build lingers
        # a second at its end: both well short of the opener's stay.
        program = self.new_program(environment={"OPENER_PAUSE": "5"})
        program.wait_until_serving()
        self.assertEqual(wp.exchange(b"GET / HTTP/1.1\r\n\r\n"), wp.response(PAGE))
        began = time.monotonic()
        self.assertEqual(program.stop(), 0)
        self.assertLess(time.monotonic() - began, 3.0, "the program waited for its opener")
        self.assertNotIn(wp.OPENER_NOISE, program.stdout())
        self.assertNotIn(wp.OPENER_NOISE, program.stderr())

    def test_without_an_opener_it_serves_all_the_same(self):
        program = self.new_program(with_opener=False, path="")
        self.assertEqual(program.wait_until_listening(), wp.response(PAGE))
        self.assertEqual(program.stop(), 0)
        # The probe may be served before the main thread writes its start-up lines: nothing
        # orders the two threads' writes but the browser connecting only after the launch.
        out = program.stdout()
        self.assertTrue(out.startswith(wp.BANNER), out)
        self.assertIn(b"\n  1) Starting Listener", out)
        self.assertIn(b"\n  2) Launching User Interface: " + wp.URL.encode() + b"\n", out)
        with self.subTest("the user is told to open the interface by hand"):
            if wp.under_wine():
                self.skipTest(wp.WINE_HAS_ITS_OWN_OPENERS)
            self.assertEqual(program.stderr(),
                             wp.how_to_use(program.workspace.repo) + wp.NO_BROWSER)


class PortInUse(ProgramCase):
    def test_second_copy_exits_1_with_the_reason_and_first_keeps_serving(self):
        first = self.new_program()
        first.wait_until_serving()
        second = self.new_program()
        self.assertEqual(second.wait(), 1)
        self.assertEqual(second.stdout(), wp.BANNER)
        message = second.stderr()
        self.assertTrue(message.endswith(b"\n"), message)
        for line in message.decode().splitlines():
            self.assertLessEqual(len(line), wp.CONSOLE_WIDTH, message)
        told = b" ".join(message.split(b"\n"))
        self.assertIn(b"another program is using port 8085, perhaps a copy of this one already "
                      b"running", told)
        self.assertIn(wp.address_in_use_text().encode(), told)
        time.sleep(0.1)
        self.assertIsNone(second.workspace.opener_record())

        reply = wp.exchange(b"GET / HTTP/1.1\r\n\r\n")
        self.assertEqual(reply, wp.response(PAGE))
        self.assertEqual(first.stop(), 0)


# A Windows program that shares the program's console and reads its code page around it.
CODE_PAGE_PROBE = os.environ.get("CONSOLE_CODE_PAGE_PROBE")
PAGE_BEFORE = 850
CP_UTF8 = 65001
CTRL_C_EXIT_CODE = 0xC000013A


@unittest.skipUnless(CODE_PAGE_PROBE, "a console's output code page is Windows': the Windows "
                     "build's process suite reads it under Wine")
class ConsoleCodePage(unittest.TestCase):
    def probe(self, end, before_the_end=None):
        """The probe's console pages before, while serving and after, and the exit status of
        the program it ran in a console (Wine's, on a terminal of this test) and ended by `end`,
        once it served and `before_the_end` ran."""
        workspace = wp.Workspace()
        self.addCleanup(workspace.remove)
        workspace.write("repo/portal.htm", PAGE)
        workspace.write("repo/large.txt", b"a line of a large file to hold the worker with\n" * 200000)
        result = os.path.join(workspace.root, "result")
        go = os.path.join(workspace.root, "go")
        env = dict(os.environ)
        env["PATH"] = workspace.bin + os.pathsep + env.get("PATH", "")
        env["OPENER_QUIET"] = "1"
        terminal, console = os.openpty()
        probe = subprocess.Popen(
            wp.LAUNCHER + [CODE_PAGE_PROBE, wp.program_path(result), wp.program_path(go),
                           wp.program_path(wp.EXECUTABLE), end],
            cwd=workspace.run, env=env, stdin=console, stdout=console, stderr=console,
            start_new_session=True)
        os.close(console)
        self.addCleanup(probe.kill)
        shown = bytearray()

        def drain():
            try:
                while chunk := os.read(terminal, 65536):
                    shown.extend(chunk)
            except OSError:
                pass

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        if end != "none":
            deadline = time.monotonic() + wp.start_limit()
            while workspace.opener_record() is None:
                self.assertLess(time.monotonic(), deadline, bytes(shown[-2000:]))
                time.sleep(0.05)
            if before_the_end is not None:
                before_the_end()
            open(go, "w").close()
        self.assertEqual(probe.wait(wp.start_limit() + 2 * wp.PROMPTLY), 0, bytes(shown[-2000:]))
        reader.join(wp.PROMPTLY)
        os.close(terminal)
        with open(result) as written:
            return [int(number) for number in written.read().split()], bytes(shown)

    def test_utf_8_while_it_serves_and_the_old_page_back_at_every_end(self):
        target = "привет-мир".encode()

        def ask_for_a_utf_8_target():
            wp.exchange(b"GET /" + target + b" HTTP/1.1\r\n\r\n")

        def hold_the_worker():
            clients = wp.hold_worker(b"GET /large.txt HTTP/1.1\r\n\r\n", receive_buffer=4096)
            for client in clients:
                self.addCleanup(client.close)

        for end, before_the_end, status in (("enter", ask_for_a_utf_8_target, 0),
                                            ("enter", hold_the_worker, 0),
                                            ("ctrl-c", None, CTRL_C_EXIT_CODE)):
            with self.subTest(end=end, before_the_end=before_the_end):
                wp.wait_until_port_free(wp.start_limit())
                pages, shown = self.probe(end, before_the_end)
                self.assertEqual(pages, [PAGE_BEFORE, CP_UTF8, PAGE_BEFORE, status])
                if before_the_end is ask_for_a_utf_8_target:
                    # Wine's console shows its text on this terminal in the locale's UTF-8.
                    self.assertIn(b"fileName: " + target, shown)

    def test_the_old_page_back_after_a_failed_start(self):
        wp.wait_until_port_free(wp.start_limit())
        taken = socket.socket()
        self.addCleanup(taken.close)
        # Connections of earlier tests may linger on the port; a listener is what takes it.
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        taken.bind(("0.0.0.0", wp.PORT))
        taken.listen()
        self.assertEqual(self.probe("none")[0], [PAGE_BEFORE, 0, PAGE_BEFORE, 1])


def port_in_time_wait():
    """Whether the kernel holds a connection of port 8085 in TIME_WAIT."""
    with open("/proc/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return any(row[1].endswith(":%04X" % wp.PORT) and row[3] == "06" for row in rows)


class Restart(ProgramCase):
    def test_restart_right_after_serving_binds_at_once(self):
        first = self.new_program()
        first.wait_until_serving()
        self.assertEqual(wp.exchange(b"GET / HTTP/1.1\r\n\r\n"), wp.response(PAGE))
        self.assertEqual(first.stop(), 0)
        if os.path.exists("/proc/net/tcp"):
            self.assertTrue(port_in_time_wait(), "the served connection left no TIME_WAIT")

        second = self.new_program()
        second.wait_until_serving()
        self.assertEqual(wp.exchange(b"GET / HTTP/1.1\r\n\r\n"), wp.response(PAGE))
        self.assertEqual(second.stop(), 0)


class OneConnectionAtATime(ProgramCase):
    def test_second_client_is_answered_only_after_the_first_is_closed(self):
        program = self.new_program()
        program.wait_until_serving()
        first = wp.connect()
        self.addCleanup(first.close)
        first.sendall(b"GET /a.txt HTTP/1.1\r\n")
        time.sleep(0.02)
        second = wp.connect()
        self.addCleanup(second.close)
        second.sendall(b"GET /b.txt HTTP/1.1\r\n\r\n")

        # The first client keeps its request coming, a piece well within the quiet bound each
        # time; all the while the second one must get nothing.
        for piece in (b"Host: 127.0.0.1\r\n", b"Accept: */*\r\n", b"X-Slow: yes\r\n"):
            time.sleep(0.04)
            self.assertFalse(wp.has_data(second), "second client answered while first was open")
            first.sendall(piece)
        time.sleep(0.04)
        self.assertFalse(wp.has_data(second), "second client answered while first was open")
        first.sendall(b"\r\n")

        self.assertEqual(wp.read_to_end(first), wp.response(b"first client\n"))
        self.assertEqual(wp.read_to_end(second), wp.response(b"second client\n"))
        self.assertEqual(program.stop(), 0)
        trace = program.stdout()
        self.assertLess(trace.index(b"fileName: a.txt"), trace.index(b"fileName: b.txt"))
        self.assertLess(trace.index(b"fileName: a.txt"), trace.index(wp.FINISHED))
        self.assertLess(trace.index(wp.FINISHED), trace.index(b"fileName: b.txt"))


if __name__ == "__main__":
    wp.take_command_line(sys.argv)
    unittest.main()
