#!/usr/bin/env python3
"""A link fault on a device that has been up for more than 30 s reboots it:
build/ovrelta runs with a control socket, the co-processor is made to send
one frame with a bad check, and the firmware writes its failure log,
re-executes itself (the same process, the same state) and starts again.

It waits for the device's uptime to pass 30 s, so it takes about 35 s."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

OVRELTA = os.environ.get("OVRELTA", os.path.join(os.path.dirname(__file__), "../../build/ovrelta"))


def wait_for(check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.1)
    return None


def control(path, line):
    """One line's reply, or "" while the socket is not there (a reset)."""
    try:
        return exchange(path, line)
    except OSError:
        return ""


def exchange(path, line):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(5)
        s.connect(path)
        s.sendall(line.encode() + b"\n")
        reply = b""
        while not reply.endswith(b"\n"):
            piece = s.recv(4096)
            if not piece:
                break
            reply += piece
        return reply.decode().strip()


class SupervisorReboot(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="ovrelta_reboot_")
        self.state = os.path.join(self.scratch, "state")
        self.log = os.path.join(self.scratch, "console.log")
        self.control = os.path.join(self.scratch, "control")
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            [OVRELTA, "--headless", "--state", self.state, "--log", self.log, "--control=unix:" + self.control,
             "--wifi-http-port", "0", "--wifi-telnet-port", "0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tearDown(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def console(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_a_link_fault_after_thirty_seconds_reboots_the_device(self):
        self.assertTrue(wait_for(lambda: "Startup complete" in self.console(), 60), self.console()[-2000:])
        self.assertTrue(wait_for(lambda: control(self.control, "link").startswith("ok linked=yes"), 30))
        # Past the 30 s of uptime before which a link fault only warns.
        time.sleep(max(0.0, 31.0 - (time.monotonic() - self.started)))
        # The next record the co-processor sends (a key) carries a bad check.
        self.assertEqual(control(self.control, "fault CorruptCrc"), "ok")
        self.assertEqual(control(self.control, "button ok press"), "ok")
        self.assertTrue(wait_for(lambda: "Rebooting..." in self.console(), 20), self.console()[-3000:])
        self.assertTrue(wait_for(lambda: self.console().count("Startup complete") == 2, 60), self.console()[-3000:])
        self.assertIsNone(self.process.poll(), "a reboot re-executes the same process")
        failure_log = os.path.join(self.state, "storage", "ext", "intercom_failure_log.txt")
        self.assertTrue(os.path.exists(failure_log))
        # After the reboot the co-processor links again.
        control(self.control, "fault None")
        self.assertTrue(wait_for(lambda: control(self.control, "link").startswith("ok linked=yes"), 30))


if __name__ == "__main__":
    unittest.main()
