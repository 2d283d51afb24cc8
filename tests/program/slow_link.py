"""A reader on a slow link: 16 MiB over 8 Mbit/s, the rate of loopback held down by the kernel's
token bucket (tc tbf) with a 1500-byte MTU, in a network namespace of this test's own, so that no
other test on loopback is slowed.

    slow_link.py WEBSERVER [-v]

Needs root or user namespaces (unshare), and iproute2's ip and tc.
"""

import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webserver_process as wp  # noqa: E402

INSIDE = "SLOW_LINK_NAMESPACE"
MIB = 1024 * 1024
# The largest file served.
BIG_FILE = wp.numbered_text(16 * MIB)
SMALL_FILE = b"<p>behind a slow reader</p>\n"
LINK = ["tbf", "rate", "8mbit", "burst", "16kb", "latency", "50ms"]
SECOND_AFTER = 2.0
# While another waits, a response ends at most 10 s after that one came, which the client sees
# once the reset has passed the link's queue (at most its 50 ms, and a moment on a busy
# machine); the one waiting is answered within a second more.
CROWDED_RESPONSE = 10.0 + 0.25
SECOND_ANSWERED = 11.0


def in_own_namespace():
    """Runs this program again in a network namespace of its own, as root or in a user namespace
    of its own; returns its exit status."""
    environment = dict(os.environ, **{INSIDE: "1"})
    for private in (["unshare", "-n"], ["unshare", "-rn"]):
        if subprocess.run(private + ["true"], stderr=subprocess.DEVNULL).returncode == 0:
            return subprocess.run(private + [sys.executable] + sys.argv,
                                  env=environment).returncode
    print("slow_link.py: cannot make a network namespace (unshare -n or -rn)", file=sys.stderr)
    return 1


def slow_down_loopback():
    for command in (["ip", "link", "set", "lo", "up"],
                    ["ip", "link", "set", "lo", "mtu", "1500"],
                    ["tc", "qdisc", "add", "dev", "lo", "root"] + LINK):
        subprocess.run(command, check=True)


def fetch(target, record, key, receive_limit=120.0):
    """GET `target`, reading to the end; records the bytes, when it began and ended, and how."""
    began = time.monotonic()
    received = bytearray()
    ending = "closed"
    try:
        with wp.connect(timeout=receive_limit) as client:
            client.sendall(b"GET /" + target + b" HTTP/1.1\r\n\r\n")
            while chunk := client.recv(262144):
                received += chunk
    except ConnectionResetError:
        ending = "reset"
    except OSError as error:
        ending = "failed: %s" % error
    record[key] = {"began": began, "ended": time.monotonic(), "bytes": bytes(received),
                   "ending": ending}


class SlowLink(unittest.TestCase):
    def setUp(self):
        self.workspace = wp.Workspace()
        self.addCleanup(self.workspace.remove)
        self.workspace.write("repo/portal.htm", b"<p>page</p>\n")
        self.workspace.write("repo/big.txt", BIG_FILE)
        self.workspace.write("repo/small.txt", SMALL_FILE)
        # The trace goes to a file: a pipe read in Python would cost the server's pace.
        self.trace = open(os.path.join(self.workspace.root, "trace"), "w+b")
        self.addCleanup(self.trace.close)
        self.program = wp.Program(self.workspace, console=self.trace.fileno())
        self.addCleanup(self.program.kill)
        self.program.wait_until_serving()

    def traced(self):
        self.assertEqual(self.program.stop(), 0, self.program.stderr())
        self.trace.seek(0)
        return self.trace.read()

    def test_a_reader_alone_gets_the_whole_file(self):
        record = {}
        fetch(b"big.txt", record, "reader")
        reader = record["reader"]
        took = reader["ended"] - reader["began"]
        print("\n16 MiB alone over the slow link: %d bytes in %.1f s, %s"
              % (len(reader["bytes"]), took, reader["ending"]))
        self.assertEqual(reader["ending"], "closed")
        self.assertTrue(reader["bytes"] == wp.response(BIG_FILE), "not the whole file")
        self.assertNotIn(b"Response cut", self.traced())

    def test_one_that_comes_later_waits_at_most_ten_seconds(self):
        record = {}
        first = threading.Thread(target=fetch, args=(b"big.txt", record, "first"))
        first.start()
        time.sleep(SECOND_AFTER)
        fetch(b"small.txt", record, "second")
        first.join()
        first, second = record["first"], record["second"]
        waited = second["ended"] - second["began"]
        first_after = first["ended"] - second["began"]
        print("\n16 MiB with another 2 s in: the first got %d bytes, %s %.1f s after the second "
              "came; the second answered after %.1f s"
              % (len(first["bytes"]), first["ending"], first_after, waited))
        self.assertEqual(second["bytes"], wp.response(SMALL_FILE))
        self.assertLessEqual(waited, SECOND_ANSWERED)
        self.assertLessEqual(first_after, CROWDED_RESPONSE)
        self.assertLess(len(first["bytes"]), len(wp.response(BIG_FILE)))
        self.assertTrue(wp.response(BIG_FILE).startswith(first["bytes"]))
        # What was sent and not received was dropped by the reset: at most a send buffer.
        cuts = wp.response_cuts(self.traced())
        self.assertEqual(len(cuts), 1)
        sent, whole = cuts[0]
        self.assertEqual(whole, len(wp.response(BIG_FILE)))
        self.assertGreaterEqual(sent, len(first["bytes"]))
        self.assertLessEqual(sent - len(first["bytes"]), wp.send_buffer_bound())


if __name__ == "__main__":
    if os.environ.get(INSIDE) != "1":
        sys.exit(in_own_namespace())
    wp.take_command_line(sys.argv)
    slow_down_loopback()
    unittest.main()
