#!/usr/bin/env python3
"""A link fault on a device that has been up for more than 30 s reboots it:
build/ovrelta runs with a control socket, the co-processor is made to send
one frame with a bad check, and the firmware writes its failure log,
re-executes itself (the same process, the same state) and starts again.

It waits for the device's uptime to pass 30 s, so it takes about 40 s."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import device  # noqa: E402
from device import wait_for  # noqa: E402


class SupervisorReboot(unittest.TestCase):
    def setUp(self):
        self.device = device.Device(usb_door=False, start=False)
        self.addCleanup(self.device.stop)
        self.device.launch()

    def test_a_link_fault_after_thirty_seconds_reboots_the_device(self):
        d = self.device
        d.wait_log("Startup complete", seconds=60)
        # The device's uptime counts from its boot, which comes before this
        # line: 31 s from here is past the 30 s of uptime before which a
        # link fault only warns, however slowly the process started.
        started = time.monotonic()
        d.wait(lambda: d.control("link").startswith("ok linked=yes"), "the co-processor link", 30)
        time.sleep(max(0.0, 31.0 - (time.monotonic() - started)))
        # The next record the co-processor sends (a key) carries a bad check.
        self.assertEqual(d.control("fault CorruptCrc"), "ok")
        self.assertEqual(d.control("button ok press"), "ok")
        d.wait_log("Rebooting...")
        # The fault is the co-processor's and outlives the device's reboot:
        # left armed, every frame of the next start carries a bad check and
        # that start's link fails ("Other side is not responding").
        d.wait(lambda: d.control("fault None") == "ok", "the fault cleared", 30)
        d.wait(lambda: d.console().count("Startup complete") == 2, "the second start", 60)
        self.assertIsNone(d.process.poll(), "a reboot re-executes the same process")
        self.assertTrue(d.card.exists("intercom_failure_log.txt"))
        # After the reboot both sides of the link are up again.
        self.assertTrue(wait_for(lambda: (lambda r: r.startswith("ok linked=yes") and "mcu_intercom=Ok" in r)(
            d.control("link")), 30), d.control("link"))


if __name__ == "__main__":
    unittest.main()
