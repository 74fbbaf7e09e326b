#!/usr/bin/env python3
"""Runs a command (wine and its arguments) with its standard output and error
going to files, and copies what it writes to this process's own streams as it
comes, until the command has ended; then exits with its status.

Wine processes that the program starts in passing (the desktop, explorer.exe,
above all) inherit its streams and may outlive it: holding a file, they keep
nothing of the caller open, while a pipe (ctest's, a script's) would stay open
until the last of them ended. When both streams are one pipe, one file keeps
their order. SIGTERM, SIGINT and SIGHUP end the command, then this."""

import os
import signal
import subprocess
import sys
import tempfile
import time


def main():
    argv = sys.argv[1:]
    same = os.fstat(1).st_ino == os.fstat(2).st_ino and os.fstat(1).st_dev == os.fstat(2).st_dev
    with tempfile.TemporaryDirectory(prefix="nolt-wine-run-") as work:
        out = open(os.path.join(work, "out"), "w+b")
        err = out if same else open(os.path.join(work, "err"), "w+b")
        relays = [(out, 1)] if same else [(out, 1), (err, 2)]
        child = subprocess.Popen(argv, stdout=out, stderr=err, pass_fds=())
        stopping = []

        def stop(signum, _frame):
            stopping.append(signum)
            child.send_signal(signal.SIGKILL if len(stopping) > 1 else signal.SIGTERM)

        for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(s, stop)
        readers = [(open(f.name, "rb"), fd) for f, fd in relays]

        def copy():
            moved = False
            for reader, fd in readers:
                data = reader.read()
                if data:
                    moved = True
                    view = memoryview(data)
                    while view:
                        try:
                            view = view[os.write(fd, view):]
                        except BrokenPipeError:
                            return moved
            return moved

        while child.poll() is None:
            if not copy():
                time.sleep(0.05)
        copy()
    if stopping:
        sys.exit(128 + stopping[0])
    code = child.returncode
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
