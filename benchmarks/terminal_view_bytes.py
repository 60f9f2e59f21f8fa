#!/usr/bin/env python3
"""What the terminal view writes to its terminal: build/ovrelta (or
$OVRELTA) starts as a fresh device on a pseudo-terminal of 160 x 60 (the
view's full size), and the bytes it writes are counted over a quiet window
(10 s unless --seconds says otherwise) on two screens: the first-boot
greeting (an animation on both panels) and the timer's start screen (the
greeting dismissed with "o"). The log goes to a file, so the count is the
view's alone. Beside each figure it prints what one whole picture costs
(the first frame). A figure, not a test.

    benchmarks/terminal_view_bytes.py [--seconds N]
"""
import argparse
import fcntl
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

OVRELTA = os.environ.get("OVRELTA", os.path.join(os.path.dirname(os.path.abspath(__file__)), "../build/ovrelta"))
COLUMNS, ROWS = 160, 60


def read_for(master, seconds):
    """Bytes the terminal received within `seconds`."""
    total = b""
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return total
        ready, _, _ = select.select([master], [], [], left)
        if ready:
            try:
                total += os.read(master, 65536)
            except OSError:
                return total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="ovrelta-view-")
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    process = subprocess.Popen([OVRELTA, "--state", os.path.join(scratch, "state"), "--log",
                                os.path.join(scratch, "console.log")],
                               stdin=slave, stdout=slave, stderr=subprocess.DEVNULL, close_fds=True)
    os.close(slave)
    try:
        first = read_for(master, 8.0)  # boot, the first whole picture and the greeting's start
        print("start-up (the first picture among it): %d bytes" % len(first))
        rows = [("greeting", None), ("timer start screen", b"o")]
        for name, key in rows:
            if key:
                os.write(master, key)
                read_for(master, 3.0)
            written = read_for(master, args.seconds)
            print("%-20s %9.0f bytes/s" % (name, len(written) / args.seconds))
    finally:
        os.write(master, b"q")
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        os.close(master)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
