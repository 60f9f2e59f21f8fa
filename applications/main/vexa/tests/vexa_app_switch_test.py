#!/usr/bin/env python3
"""The timer app through the device's own doors: build/ovrelta runs on a
fresh state directory of its own, the switch is moved through the control
socket, and the front panel is read back as the LED chain lights it.

usage: vexa_app_switch_test.py BUILD/ovrelta
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

FIRMWARE = None
LIMIT_S = 60
WIDTH, HEIGHT = 72, 16


class Device:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="ovrelta-vexa-app-")
        self.control = os.path.join(self.dir, "control.sock")
        self.log = open(os.path.join(self.dir, "log.txt"), "wb")
        self.process = subprocess.Popen(
            [FIRMWARE, "--headless", "--state", os.path.join(self.dir, "state"), "--control=unix:" + self.control,
             "--wifi-http-port", "0", "--wifi-telnet-port", "0", "--ext-size", "64"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)

    def request(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
            client.settimeout(10)
            client.connect(self.control)
            client.sendall(line.encode() + b"\n")
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = client.recv(65536)
                if not chunk:
                    break
                reply += chunk
            return reply.decode().strip()

    def wait(self, condition, what, limit_s=LIMIT_S):
        deadline = time.time() + limit_s
        last = None
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("the firmware ended (%s) while waiting for %s" % (self.process.returncode, what))
            try:
                last = condition()
                if last:
                    return last
            except OSError:
                pass
            time.sleep(0.2)
        raise AssertionError("no %s within %d s (last: %r)" % (what, limit_s, last))

    def front(self):
        reply = self.request("frame front")
        if not reply.startswith("ok "):
            raise OSError(reply)
        data = bytes.fromhex(reply[3:])
        return [[tuple(data[(y * WIDTH + x) * 3:(y * WIDTH + x) * 3 + 3]) for x in range(WIDTH)]
                for y in range(HEIGHT)]

    def log_has(self, text):
        self.log.flush()
        with open(os.path.join(self.dir, "log.txt"), "rb") as log:
            return text.encode() in log.read()

    def close(self):
        if os.environ.get("VEXA_TEST_LOG"):
            with open(os.path.join(self.dir, "log.txt"), "rb") as log:
                sys.stderr.write(log.read().decode("utf-8", "replace")[-3000:])
        self.process.kill()
        self.process.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def region_sum(frame, x1, x2):
    """Per-channel sums (r, g, b) over columns x1..x2."""
    totals = [0, 0, 0]
    for row in frame:
        for x in range(x1, x2 + 1):
            for c in range(3):
                totals[c] += row[x][c]
    return totals


class SwitchOpensTheTimerApp(unittest.TestCase):
    def setUp(self):
        self.device = Device()
        self.addCleanup(self.device.close)
        self.device.wait(lambda: "linked=yes" in self.device.request("link"), "co-processor link")

    def start_screen(self, position, logo_tone):
        """Moves the switch and waits for the Start scene: the preset's logo
        at the left (41 px) in its colour, the Start/Setup menu at the right.
        A move made before the desktop listens is lost, so the switch goes
        to the apps position and back until the scene shows."""

        def shown():
            frame = self.device.front()
            logo = region_sum(frame, 0, 40)
            menu = region_sum(frame, 41, 71)
            return (logo, menu) if logo_tone(logo) and sum(menu) > 0 else None

        deadline = time.time() + LIMIT_S
        while time.time() < deadline:
            self.assertEqual(self.device.request("switch apps"), "ok")
            time.sleep(0.5)
            self.assertEqual(self.device.request("switch " + position), "ok")
            try:
                return self.device.wait(shown, "the Start scene for " + position, limit_s=5)
            except AssertionError:
                if self.device.process.poll() is not None:
                    raise
        self.fail("no Start scene for " + position)

    def test_timer_positions_show_their_presets_logo_and_the_menu(self):
        red = lambda rgb: rgb[0] > 2 * rgb[1] and rgb[0] > 2 * rgb[2]
        blue = lambda rgb: rgb[2] > rgb[0] and rgb[2] > rgb[1]
        logo, menu = self.start_screen("vexa", red)
        # The menu's words are white: every channel lit alike.
        self.assertGreater(min(menu), 0)
        # The second timer position opens the app with the custom preset.
        self.start_screen("status", blue)
        # Off leaves the app: its logo goes.
        self.assertEqual(self.device.request("switch off"), "ok")
        self.device.wait(lambda: sum(region_sum(self.device.front(), 0, 40)) == 0, "the app to close")


if __name__ == "__main__":
    FIRMWARE = sys.argv.pop(1)
    unittest.main()
