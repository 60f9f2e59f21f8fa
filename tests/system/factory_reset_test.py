#!/usr/bin/env python3
"""A factory reset of a fresh device through the command line over the USB
door: the recovery bundle of the factory contents is there, the reset wipes
the user partition, installs the bundle's firmware and "/ext" contents, and
the device greets again as on its first boot."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import device  # noqa: E402
from device import wait_for  # noqa: E402

PROMPT = b">: "


class FactoryResetTest(unittest.TestCase):
    def setUp(self):
        self.dev = device.Device(lux=300)
        self.addCleanup(self.dev.stop)

    def test_reset_of_a_fresh_device_greets_again(self):
        d = self.dev
        d.dismiss_greeting()
        marker = "apps_data/power_on/done.txt"
        font = "apps_assets/shared/fonts/vexa_regular_7.font"
        self.assertTrue(d.card.exists(font))
        d.live_write("notes/mine.txt", "the owner's own file\n")

        shell = device.Shell(d.usb_telnet)
        self.addCleanup(shell.close)
        self.assertTrue(shell.read_until(PROMPT, 30), shell.data)
        shell.send("factory_reset\r\n")
        self.assertTrue(shell.read_until(b"Are you sure? y/n", 30), shell.data)
        shell.send("y")
        self.assertTrue(shell.read_until(b"device will reboot...", 30), shell.data)
        self.assertNotIn(b"failed", shell.data)

        # Through the update stage, which installs the recovery firmware, to
        # a boot that greets until a button as a first one does.
        d.wait_log("greeting until a button", count=2, seconds=90)
        self.assertTrue(os.access(os.path.join(d.state, "firmware", "ovrelta"), os.X_OK))
        self.assertFalse(d.card.exists("notes/mine.txt"))
        self.assertFalse(d.card.exists(marker))
        self.assertTrue(d.card.exists(font), "the factory fonts were not installed again")
        # The boot after the update stage may not answer the control socket
        # yet: a missing frame is one not lit yet.
        self.assertTrue(wait_for(lambda: d.lit("front", missing=False) and d.lit("back", missing=False), 20),
                        d.console()[-3000:])
        for _ in range(10):
            d.press("ok")
            if wait_for(lambda: d.card.exists(marker), 2.0, d.process):
                break
        self.assertTrue(d.card.exists(marker), d.console()[-3000:])


if __name__ == "__main__":
    unittest.main()
