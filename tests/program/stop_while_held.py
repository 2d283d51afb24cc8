#!/usr/bin/env python3
"""Enter while a client holds the worker and more clients fill the backlog: the program must end
with status 0 within 2 s.

    stop_while_held.py [--launcher COMMAND] [--queued N] WEBSERVER

The program runs from a temporary folder whose ../repo/ holds a large file. One client asks for
it and never reads, which holds the worker in its send for as long as the send deadline allows;
N more clients (200 by default) connect behind it, more than the backlog holds. `--launcher` runs
the program through another program, such as Wine.
"""

import argparse
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

PORT = 8085
STOP_LIMIT = 2.0
START_LIMIT = 60.0
LARGE = b"a line of the large file that the held client never reads\n" * 150000


def answered(request):
    """Whether the server answers a request at all; False while nothing listens."""
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=5) as client:
            client.sendall(request)
            return client.recv(1) != b""
    except OSError:
        return False


def stop_while_held(command, queued):
    """Returns (exit status or None if still running, seconds from Enter to the end)."""
    root = tempfile.mkdtemp(prefix="webserver-stop-")
    clients = []
    program = None
    try:
        for folder in ("run", "repo", "bin"):
            os.mkdir(os.path.join(root, folder))
        with open(os.path.join(root, "repo", "large.txt"), "wb") as file:
            file.write(LARGE)
        # An opener that does nothing, so no browser opens.
        opener = os.path.join(root, "bin", "xdg-open")
        with open(opener, "w") as file:
            file.write("#!/bin/sh\n")
        os.chmod(opener, 0o755)
        env = dict(os.environ)
        env["PATH"] = os.path.join(root, "bin") + os.pathsep + env.get("PATH", "")
        program = subprocess.Popen(command, cwd=os.path.join(root, "run"), env=env,
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + START_LIMIT
        while not answered(b"GET /up HTTP/1.0\r\n\r\n"):
            if program.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the program did not start serving, status %s"
                                     % program.poll())
            time.sleep(0.1)

        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        clients.append(holder)
        holder.settimeout(5)
        holder.connect(("127.0.0.1", PORT))
        holder.sendall(b"GET /large.txt HTTP/1.1\r\n\r\n")
        time.sleep(0.3)
        for _ in range(queued):
            client = socket.socket()
            clients.append(client)
            client.setblocking(False)
            client.connect_ex(("127.0.0.1", PORT))
        time.sleep(0.3)

        began = time.monotonic()
        program.stdin.write(b"\n")
        program.stdin.flush()
        try:
            status = program.wait(10)
        except subprocess.TimeoutExpired:
            status = None
        return status, time.monotonic() - began
    finally:
        for client in clients:
            client.close()
        if program is not None:
            if program.poll() is None:
                program.kill()
                program.wait()
            program.stdin.close()
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("webserver")
    parser.add_argument("--launcher", default="", help="program that runs the webserver")
    parser.add_argument("--queued", type=int, default=200, help="clients behind the held one")
    arguments = parser.parse_args()
    command = shlex.split(arguments.launcher) + [os.path.abspath(arguments.webserver)]
    status, took = stop_while_held(command, arguments.queued)
    print("Enter with a held worker and %d queued clients: status %s after %.3f s"
          % (arguments.queued, status, took))
    sys.exit(0 if status == 0 and took <= STOP_LIMIT else 1)


if __name__ == "__main__":
    main()
