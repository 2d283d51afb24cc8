"""The look at the content folder at start: one line on standard error for each kind of file that
will not be served as its author expects, none for the demo's own folder, and a look that ends
however large the folder or however its links turn."""

import os
import re
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webserver_process as wp  # noqa: E402

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "repo")
MIB = 1024 * 1024
# What the program says of each kind, before the count and the names.
KINDS = {
    "never sent": "names a browser never sends as they stand (it escapes a space, \", <, >, `, "
                  "{, }, control and non-ASCII characters and cuts the path at #)",
    "refused": "names the server refuses (a Windows device name such as con or nul with any "
               "ending, a piece of dots alone, a backslash or a colon)",
    "too large": "files over 16 MiB, which the server does not serve",
    "no dot": "paths without a dot, which the server echoes instead of serving",
    "type": "files served as a type their ending does not say (text/css for a path holding "
            "\"css\" in small letters, text/html for any other)",
    "not text": "files that are not text (a NUL byte in the first 4 KiB), which sending them line "
                "by line spoils",
    "unreadable": "files the server cannot read, which it answers empty",
}
WINE_SHOWS_LINKS_AS_FOLDERS = (
    "Wine shows a Linux symbolic link as the folder or file it leads to, so the look walks into "
    "it, out of the folder or round a loop, until its bound")
# The look itself stops at 200 ms; this bounds only a start on a loaded machine.
LOOK_LIMIT = 5.0


def look_line(kind, names, shown=None):
    """The line for `kind`, naming `names` (as the program shows them: `shown`) in name order."""
    shown = sorted(shown or names)
    count = len(names)
    return wp.console_lines("webserver: in the content folder, %s (%d %s): %s"
                            % (KINDS[kind], count, "file" if count == 1 else "files",
                               ", ".join(shown)))


def plant(workspace, relative, kind):
    """Puts a file of `kind` at repo/`relative`."""
    path = os.path.join(workspace.repo, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "too large":
        with open(path, "wb") as file:
            file.truncate(16 * MIB + 1)
    elif kind == "not text":
        workspace.write(os.path.join("repo", relative), b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR")
    elif kind == "link to nothing":
        os.symlink(os.path.join(workspace.root, "nowhere.htm"), path)
    elif kind == "fifo":
        os.mkfifo(path)
    else:
        workspace.write(os.path.join("repo", relative), b"text\n")


# name, kind of file planted, the line it gives (None: none), whether Windows can hold the name.
PLANTED = [
    ("my page.htm", "text", "never sent", True),
    ("caf\u00e9.htm", "text", "never sent", True),
    ("notes#1.htm", "text", "never sent", True),
    ("a\x01.htm", "text", "never sent", False),
    # Shown escaped as well, or the name would break its line in two.
    ("line\nfeed.htm", "text", "never sent", False),
    ("con.txt", "text", "refused", True),
    ("a\\b.htm", "text", "refused", False),
    ("x:y.htm", "text", "refused", False),
    ("big.htm", "too large", "too large", True),
    ("README", "text", "no dot", True),
    # The request is the path: a dot anywhere in it makes it a file's, and none anywhere an echo.
    ("docs/guide", "text", "no dot", True),
    ("v1.0/LICENSE", "text", None, True),
    ("STYLE.CSS", "text", "type", True),
    ("css/app.js", "text", "type", True),
    ("logo.png", "not text", "not text", True),
    # A link is looked at by its name alone: one that leads nowhere is for the server to tell.
    ("gone.htm", "link to nothing", None, False),
    ("pipe.htm", "fifo", "unreadable", False),
]


def shown(name):
    """A name as its line shows it: control bytes (a line feed too) and backslashes escaped."""
    return "".join("\\x%02x" % ord(c) if ord(c) < 0x20 or c == "\x7f"
                   else "\\\\" if c == "\\" else c for c in name)


class ContentLook(unittest.TestCase):
    def start(self, workspace):
        self.addCleanup(workspace.remove)
        program = wp.Program(workspace)
        self.addCleanup(program.kill)
        program.wait_until_serving()
        return program

    def new_workspace(self):
        workspace = wp.Workspace()
        for name in os.listdir(DEMO):
            shutil.copy(os.path.join(DEMO, name), workspace.repo)
        return workspace

    def wait_for_text(self, program, expected):
        """Waits for standard error to hold as many lines as `expected`; how long from serving."""
        began = time.monotonic()
        deadline = began + LOOK_LIMIT
        while program.stderr().count(b"\n") < expected.count(b"\n"):
            if time.monotonic() > deadline or not program.alive():
                break
            time.sleep(0.005)
        return time.monotonic() - began

    def test_demo_folder_gives_no_line(self):
        program = self.start(self.new_workspace())
        expected = wp.how_to_use(program.workspace.repo)
        # The program reads Enter only once it has told what the look found.
        self.assertEqual(program.stop(), 0)
        self.assertEqual(program.stderr(), expected)
        self.assertEqual(program.stdout(), wp.STARTED)

    def test_each_planted_kind_gives_its_line_and_nothing_reaches_standard_output(self):
        workspace = self.new_workspace()
        lines = {}
        for name, planted, kind, windows_can_hold in PLANTED:
            if wp.under_wine() and not windows_can_hold:
                continue
            plant(workspace, name, planted)
            if kind is not None:
                lines.setdefault(kind, []).append(name)
        program = self.start(workspace)
        expected = wp.how_to_use(workspace.repo) + b"".join(
            look_line(kind, lines[kind], [shown(name) for name in lines[kind]])
            for kind in KINDS if kind in lines)
        seconds = self.wait_for_text(program, expected)
        with open(os.path.join(DEMO, "portal.css"), "rb") as file:
            style = file.read()
        self.assertEqual(wp.exchange(b"GET /portal.css HTTP/1.1\r\n\r\n"),
                         wp.response(style, b"text/css"))
        self.assertEqual(program.stop(), 0)
        self.assertEqual(program.stderr().decode(), expected.decode())
        self.assertTrue(program.stdout().startswith(wp.STARTED), program.stdout()[:200])
        self.assertNotIn(b"webserver:", program.stdout())
        print("\nthe look's lines came %.0f ms after the opener ran" % (seconds * 1000),
              file=sys.stderr)

    def test_a_folder_of_20000_files_is_cut_at_the_bound_with_its_count(self):
        workspace = self.new_workspace()
        many = os.path.join(workspace.repo, "many")
        os.mkdir(many)
        for number in range(20000):
            open(os.path.join(many, "f%05d" % number), "wb").close()
        program = self.start(workspace)
        head = wp.how_to_use(workspace.repo)
        began = time.monotonic()
        self.assertEqual(program.stop(), 0)
        seconds = time.monotonic() - began
        text = program.stderr()[len(head):].decode()
        cut = re.search(r"webserver: the look at the content folder stopped at its bound"
                        r"( of 200 ms)?, after (\d+) entries; what lies beyond them was not "
                        r"looked at\n$", " ".join(text.splitlines()) + "\n")
        self.assertIsNotNone(cut, text)
        entries = int(cut.group(2))
        if cut.group(1) is None:
            self.assertEqual(entries, 10000)
        # The demo's three files and the folder itself are looked at first; the rest are echoes.
        self.assertIn("paths without a dot, which the server echoes instead of serving "
                      "(%d files): many/f" % (entries - 4), " ".join(text.splitlines()))
        print("\ncut after %d entries; the program ended %.0f ms after Enter"
              % (entries, seconds * 1000), file=sys.stderr)

    def test_a_link_loop_ends(self):
        workspace = self.new_workspace()
        workspace.write("repo/sub/inner.htm", b"inner\n")
        os.symlink(".", os.path.join(workspace.repo, "loop"))
        os.symlink("..", os.path.join(workspace.repo, "sub", "up"))
        # What lies outside is not looked at: a NUL there gives no line.
        workspace.write("outside/logo.png", b"\0")
        os.symlink(os.path.join(workspace.root, "outside"), os.path.join(workspace.repo, "out"))
        program = self.start(workspace)
        self.assertEqual(program.stop(), 0)
        head = wp.how_to_use(workspace.repo)
        if wp.under_wine():
            # The look ends all the same, at its bound.
            self.assertTrue(program.stderr().startswith(head), program.stderr())
            self.skipTest(WINE_SHOWS_LINKS_AS_FOLDERS)
        self.assertEqual(program.stderr(), head)


if __name__ == "__main__":
    wp.take_command_line(sys.argv)
    unittest.main()
