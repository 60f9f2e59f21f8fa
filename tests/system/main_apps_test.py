#!/usr/bin/env python3
"""The apps around the timer as a user meets them: build/ovrelta started on
a fresh state directory with a control socket, driven by its buttons and
switch, watched through its decoded panel frames, its log and its card.

First boot greets until a button is pressed and not again; the apps position
opens the apps menu, which starts the clock and remembers it; the Off
position plays the turn-off animation and darkens both panels until the
switch leaves it; the settings position opens the settings menu."""
import io
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import device  # noqa: E402
from device import wait_for  # noqa: E402


class AppsDevice(device.Device):
    """A device on its keys, switch and panels, with the greeting still to
    come."""

    def __init__(self):
        super().__init__(usb_door=False, lux=300, start=False)

    def starts(self, name):
        return self.console().count("Starting " + name + "\n")

    def remembered_app(self):
        try:
            with io.StringIO(self.card.read("apps_data/apps_menu/settings.json")) as f:
                return json.load(f)["values"]["active_application"]
        except (OSError, ValueError, KeyError):
            return None


class MainApps(unittest.TestCase):
    def setUp(self):
        self.device = AppsDevice()
        self.addCleanup(self.device.stop)
        self.device.start()

    def press_until(self, button, check, tries=6):
        """Presses until the effect shows: a key that comes before the
        screen that takes it is lost, and a busy machine may be slow to
        show that screen."""
        for _ in range(tries):
            self.device.press(button)
            if wait_for(check, 2.0):
                return
        self.fail("pressing %s had no effect:\n%s" % (button, self.device.console()[-3000:]))

    def wait_start(self, name, count=1):
        d = self.device
        self.assertTrue(wait_for(lambda: d.starts(name) >= count), "%s not started:\n%s" % (name, d.console()[-3000:]))

    def test_first_boot_apps_menu_clock_soft_off_and_settings(self):
        d = self.device
        marker = "apps_data/power_on/done.txt"
        # The greeting plays on both panels and waits for a button.
        self.wait_start("Power On")
        self.assertTrue(wait_for(lambda: d.lit("front") and d.lit("back")))
        self.assertTrue(wait_for(lambda: "greeting until a button" in d.console(), 30), d.console()[-3000:])
        self.assertFalse(d.card.exists(marker))
        # The encoder's keys and long presses do not end it.
        assert d.control("encoder 2") == "ok"
        time.sleep(0.3)
        self.assertFalse(d.card.exists(marker))
        self.press_until("ok", lambda: d.card.exists(marker))

        # Apps position: the title card; Ok opens the list, Ok picks the clock.
        d.switch("apps")
        self.wait_start("AppsMenu")
        self.press_until("ok", lambda: d.starts("Clock") >= 1)
        self.assertTrue(wait_for(lambda: d.remembered_app() == "clock"))

        # Off: the turn-off plays once, then both panels go dark and stay so.
        d.switch("off")
        self.wait_start("Software Power Off")
        self.assertTrue(wait_for(lambda: "Displays off" in d.console()), d.console()[-3000:])
        self.assertTrue(wait_for(lambda: not d.lit("front") and not d.lit("back")))

        # Back to apps: the displays wake and the remembered clock starts at
        # once, without the menu.
        menus_before = d.starts("AppsMenu")
        d.switch("apps")
        self.wait_start("Clock", 2)
        self.assertEqual(d.starts("AppsMenu"), menus_before + 1)
        self.assertTrue(wait_for(lambda: d.lit("front") and d.lit("back")))

        # Back from the clock shows its menu; Back from there goes to the
        # list, which forgets the clock.
        self.press_until("back", lambda: d.starts("AppsMenu") >= menus_before + 2)
        self.assertTrue(wait_for(lambda: d.remembered_app() == ""))

        # The settings position opens the settings menu on its title card.
        d.switch("settings")
        self.wait_start("Settings menu")
        self.assertTrue(wait_for(lambda: d.lit("front") and d.lit("back")))

    def test_leaving_off_early_keeps_the_displays_lock_balanced(self):
        d = self.device
        self.assertTrue(wait_for(lambda: "greeting until a button" in d.console(), 30), d.console()[-4000:])
        self.press_until("ok", lambda: d.card.exists("apps_data/power_on/done.txt"))
        # Away from Off at once, most likely before the turn-off has ended:
        # whichever way, the next app has the displays awake...
        d.switch("off")
        self.wait_start("Software Power Off")
        d.switch("apps")
        self.wait_start("AppsMenu")
        self.assertTrue(wait_for(lambda: d.lit("front") and d.lit("back")))
        # ...and a later Off still darkens them: no share of the lock was
        # taken without being released.
        offs = d.console().count("Displays off")
        d.switch("off")
        self.wait_start("Software Power Off", 2)
        self.assertTrue(wait_for(lambda: d.console().count("Displays off") > offs))
        self.assertTrue(wait_for(lambda: not d.lit("front") and not d.lit("back")))

    def test_second_boot_skips_the_greeting(self):
        d = self.device
        self.wait_start("Power On")
        self.assertTrue(wait_for(lambda: "greeting until a button" in d.console(), 30), d.console()[-4000:])
        self.press_until("ok", lambda: d.card.exists("apps_data/power_on/done.txt"))
        d.kill()
        os.unlink(d.log)
        d.start()
        self.wait_start("Power On")
        # Nothing waits for a key now: the app ends and the switch's app runs.
        self.assertTrue(wait_for(lambda: d.console().count("Starting ") >= 2 and
                                 "App returned: 0" in d.console()), d.console()[-3000:])
        self.assertNotIn("greeting until a button", d.console())


if __name__ == "__main__":
    unittest.main()
