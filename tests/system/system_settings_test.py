#!/usr/bin/env python3
"""The system settings app as a user meets it: opened from the command
line ("loader open"), driven by its keys, each scene read back from both
decoded panels. A factory reset from the keys on a device whose backup
partition has no recovery firmware erases nothing and says so; with the
recovery firmware there, it brings the device back to its factory contents
and its first boot's greeting."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panel_text  # noqa: E402
from settings_apps import SettingsDevice  # noqa: E402
from device import BOOT_S, request, wait_for  # noqa: E402

APP = "System Settings"


class SystemSettings(unittest.TestCase):
    def test_menus_power_info_and_a_refused_factory_reset(self):
        d = SettingsDevice()
        self.addCleanup(d.stop)
        d.dismiss_greeting()
        # The user's data, and no recovery firmware on the backup partition.
        keep = "apps_data/system_test/keep.txt"
        manifest = "/bkp/recovery/update.json"
        d.kill()
        d.card.write(keep, "user data")
        if d.card.exists(manifest):
            d.card.remove(manifest)
        d.start()
        # The loader takes no app before the desktop has started its own
        d.wait_log("Starting Vexa", count=2, seconds=BOOT_S)

        d.open_app("system_settings", APP)
        d.show(front="Power", back=["SYSTEM", "Power", "Debug", "Factory reset"])
        # Power: its menu, then the battery's figures.
        d.press_and_see("ok", back=["POWER", "Shut down", "Restart device", "Info"])
        d.press("up")
        d.press_and_see("up", front="Info")
        d.press_and_see("ok", back=["INFO", "Battery level:", "USB volt:"])
        d.press_and_see("back", front="Info")
        # Restart asks first, with Cancel chosen.
        d.press("down")
        d.press_and_see("ok", back=["Restart device?", "Restart", "Cancel"])
        d.press_and_see("ok", front="Restart device")
        d.press_and_see("back", back=["Power", "Debug", "Factory reset"])

        # Factory reset: the dialog opens on Cancel; Down chooses Reset.
        d.press("up")
        d.press_and_see("up", front="Factory reset")
        d.press_and_see("ok", back=["FACTORY RESET", "Reset the device? All user", "data will be erased"])
        d.press("down")
        d.press("ok")
        d.show(front="Reset failed", back=["Factory reset failed", "Nothing was erased"], seconds=20)
        self.assertIn("Factory reset prepare install failed", d.console())
        self.assertEqual(d.card.read(keep), "user data")
        d.press_and_see("back", back=["Power", "Debug", "Factory reset"])

    def test_shut_down_waits_for_the_cable_and_keeps_its_breadcrumbs(self):
        d = SettingsDevice()
        self.addCleanup(d.stop)
        d.dismiss_greeting()
        d.open_app("system_settings", APP)
        d.show(front="Power", back=["SYSTEM", "Power"])
        # The cable is in: the device asks for it to go first. The trail
        # scrolls when it is longer than the bar, so each part is read whole.
        d.press_and_see("ok", back=["POWER", "Shut down"])
        d.press_and_see("ok", front=["Unplug USB cable", "to continue"], back=["SHUT DOWN", "Unplug USB cable"])
        self.assertEqual(d.control("usb off"), "ok")
        d.show(back=["SHUT DOWN", "Shut down device?", "Yes", "Cancel"])
        # Plugged in again before Yes: refused, back to the cable's screen
        # with its trail, and from there step by step to the main menu.
        self.assertEqual(d.control("usb on"), "ok")
        d.press_and_see("ok", back=["POWER", "SHUT DOWN", "Unplug USB cable"])
        # The front panel's own service draws it, a moment after the back
        self.assertTrue(wait_for(lambda: d.lit("front"), 10))
        d.press_and_see("back", back=["SYSTEM", "POWER", "Shut down", "Restart device"])
        d.press_and_see("back", back=["SYSTEM", "Power", "Debug", "Factory reset"])
        # The restart dialog's crumb is read whole too.
        d.press_and_see("ok", back=["POWER", "Shut down"])
        d.press_and_see("up", front="Restart device")
        d.press_and_see("ok", back=["RESTART", "Restart device?"])
        d.press_and_see("back", back=["POWER", "Restart device"])
        # Without the cable the dialog comes at once, and Yes turns the
        # device off.
        d.press_and_see("down", front="Shut down")
        self.assertEqual(d.control("usb off"), "ok")
        d.press_and_see("ok", back=["SHUT DOWN", "Shut down device?"])
        # The device may be gone before it answers the tap.
        d.control("button ok tap")
        self.assertEqual(d.process.wait(30), 0)

    def test_low_battery_holds_the_reset_and_follows_the_cable(self):
        d = SettingsDevice()
        self.addCleanup(d.stop)
        d.dismiss_greeting()
        keep = "apps_data/system_test/keep.txt"
        d.live_write(keep, "user data")
        self.assertEqual(d.control("battery 3300"), "ok")

        def charge():
            return request(d.usb_http, "GET", "/api/status/power").json()["battery_charge"]
        d.wait(lambda: charge() < 40, "a battery below 40 %")
        d.open_app("system_settings", APP)
        # A turn before the menu shows is lost
        d.show(front="Power", back=["SYSTEM", "Power"])
        d.press("up")
        d.press_and_see("up", front="Factory reset")
        d.press_and_see("ok", back="Reset the device? All user")
        d.press("down")
        d.press("ok")
        # Each cable state its texts, switched while the scene shows.
        charging = (["Charging to 40%", "to continue"], ["Battery charging...", "You can continue at 40%"])
        unplugged = (["Charge device up", "to 40% to update"], ["Charge your Ovrelta", "40% needed to start update"])
        for cable, (front, back) in [("usb on", charging), ("usb off", unplugged), ("usb on", charging)]:
            with self.subTest(cable=cable):
                self.assertEqual(d.control(cable), "ok")
                d.show(front=front, back=back)
        # Charged enough (a charging current): back to the question, nothing
        # erased.
        self.assertEqual(d.control("battery 4100 1000"), "ok")
        d.show(back=["Reset the device? All user", "data will be erased"], seconds=30)
        self.assertEqual(d.card.read(keep), "user data")

    def test_factory_reset_with_the_recovery_firmware_greets_again(self):
        d = SettingsDevice()
        self.addCleanup(d.stop)
        d.dismiss_greeting()
        marker = "apps_data/power_on/done.txt"
        font = "apps_assets/shared/fonts/vexa_regular_7.font"
        keep = "apps_data/system_test/keep.txt"
        d.live_write(keep, "user data")
        manifest = "/bkp/recovery/update.json"
        self.assertTrue(d.card.exists(manifest), "the factory contents carry no recovery firmware")

        d.open_app("system_settings", APP)
        d.show(front="Power", back=["SYSTEM", "Power", "Debug", "Factory reset"])
        d.press("up")
        d.press_and_see("up", front="Factory reset")
        d.press_and_see("ok", back=["FACTORY RESET", "Reset the device? All user", "data will be erased"])
        d.press("down")
        d.press("ok")

        # Between the confirmation and the reboot the panels say what comes,
        # never that the reset failed (a frame every few tens of ms).
        def rebooted():
            return d.console().count("Startup complete") >= 2

        deadline = time.monotonic() + 90
        while not rebooted() and time.monotonic() < deadline:
            frame = d.frame("front")
            if frame is None:
                time.sleep(0.05)
                continue
            rows = [[tuple(b[i:i + 3]) for i in range(0, 72 * 3, 3)]
                    for b in (bytes.fromhex(frame)[y * 216:(y + 1) * 216] for y in range(16))]
            self.assertFalse(panel_text.shows(rows, "Reset failed"), "a successful reset said it failed")
        self.assertNotIn("Factory reset failed", d.console())
        # Through the update stage, which installs the recovery firmware, to
        # a boot that greets until a button as the first one did.
        d.wait_log("greeting until a button", count=2, seconds=90)
        self.assertNotIn("Factory reset prepare install failed", d.console())
        self.assertFalse(d.card.exists(keep), "the user's data outlived the reset")
        self.assertFalse(d.card.exists(marker))
        self.assertTrue(d.card.exists(font), "the factory fonts were not installed again")
        # The control socket of the new boot may not answer yet: no frame
        # is no picture so far
        def lit_now(panel):
            frame = d.frame(panel)
            return frame is not None and any(c != "0" for c in frame)

        self.assertTrue(wait_for(lambda: lit_now("front") and lit_now("back"), 20), d.console()[-3000:])
        d.dismiss_greeting()
        self.assertTrue(d.card.exists(marker))


if __name__ == "__main__":
    unittest.main()
