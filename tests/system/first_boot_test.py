#!/usr/bin/env python3
"""A first boot as a newcomer meets it: build/ovrelta on a fresh state
directory with no option about light or time. The greeting is readable on
both panels (the light sensor sees an office's light), the log of the
healthy boot holds no error line and no colour code (it goes to a file),
and the clock follows the host's real-time clock before any time server
answers."""
import datetime
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import device  # noqa: E402
from device import request, wait_for  # noqa: E402


class FirstBoot(unittest.TestCase):
    def setUp(self):
        self.dev = device.Device()
        self.addCleanup(self.dev.stop)

    def test_readable_greeting_quiet_log_and_the_hosts_time(self):
        d = self.dev
        d.wait_log("greeting until a button", seconds=device.BOOT_S)

        # Both panels bright enough to read: the greeting's brightest LED
        # and OLED pixel, as the brightness control leaves them.
        def brightest():
            front, back = d.frame("front"), d.frame("back")
            if front is None or back is None:
                return None
            return max(bytes.fromhex(front)), max(bytes.fromhex(back))

        # (In the dark they were 7 and 28 of 255.)
        self.assertTrue(wait_for(lambda: min(brightest() or (0, 0)) >= 64, 20), brightest())

        # The calendar is the host's, to the minute, with no time server.
        reply = request(d.usb_http, "GET", "/api/time", {"X-API-Sem-Ver": "27.5.0"})
        self.assertEqual(reply.status, 200, reply)
        shown = datetime.datetime.fromisoformat(reply.json()["timestamp"].replace("Z", "+00:00"))
        self.assertLess(abs(shown.timestamp() - time.time()), 120, shown)

        # The healthy boot's log: a key press, no error line and no colour
        # code in the file.
        d.dismiss_greeting()
        d.switch("vexa")
        d.wait_log("Starting Vexa")
        d.turn(1)
        d.press("ok")
        time.sleep(1.0)
        log = d.console()
        self.assertNotIn("\033[", log)
        errors = [line for line in log.splitlines() if "[E]" in line]
        self.assertEqual(errors, [], "\n".join(errors))


if __name__ == "__main__":
    unittest.main()
