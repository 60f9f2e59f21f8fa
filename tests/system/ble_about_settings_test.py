#!/usr/bin/env python3
"""The Bluetooth and about settings apps as a user meets them, opened from
the command line ("loader open"), read back from both decoded panels. A
phone of the simulated co-processor pairs while the pairing screen shows
the device name, the app confirms the connection, and the next opening
offers to forget the phone, which Cancel keeps and Forget removes. The
about app shows the device, the firmware and the libraries of the build."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panel_text  # noqa: E402
from device import request, wait_for  # noqa: E402
from settings_apps import SettingsDevice  # noqa: E402

BLE = "Ble settings"


class BleAndAboutSettings(unittest.TestCase):
    def setUp(self):
        self.d = SettingsDevice()
        self.addCleanup(self.d.stop)
        self.d.dismiss_greeting()

    def ble_status(self):
        return self.d.control("ble status")

    def test_pairing_from_the_phone_shown_then_forgotten(self):
        d = self.d
        d.open_app("ble_settings", BLE)
        d.show(front="Pairing mode...", back=["BLUETOOTH", "Pairing mode...", "Device name:"])
        self.assertTrue(d.pictures_load())
        self.assertTrue(d.shows_pictures(back=["ble_settings/ble_back_white_11x11"]))
        self.assertTrue(wait_for(lambda: "status=Advertising" in self.ble_status()), self.ble_status())
        # A new name shows at once.
        r = request(d.usb_http, "POST", "/api/name", body=b'{"name":"Desk"}')
        self.assertEqual(r.status, 200, r)
        d.show(back="Device name: Desk")
        # The phone pairs: "Connected" for 3 s (read on the front alone, which
        # is quick to search), then the settings menu.
        self.assertEqual(d.control("ble connect 11:22:33:44:55:66"), "ok")
        d.show(front="Connected")
        menus = d.starts("Settings menu")
        d.wait(lambda: d.starts("Settings menu") > menus, "the settings menu after the connection")
        self.assertIn("paired=yes", self.ble_status())

        # Opened again: the paired phone can be forgotten; Cancel keeps it.
        d.open_app("ble_settings", BLE)
        d.show(front="Forget device", back=["BLUETOOTH", "Forget device"])
        d.press_and_see("ok", back=["Forget device?", "Forget", "Cancel"])
        d.press("up")
        d.press_and_see("ok", front="Forget device", back="Forget device")
        self.assertIn("paired=yes", self.ble_status())
        # Forget: the pairing goes, advertising stops, back to the menu.
        d.press_and_see("ok", back=["Forget device?", "Forget", "Cancel"])
        menus = d.starts("Settings menu")
        d.press("ok")
        d.wait(lambda: d.starts("Settings menu") > menus, "the settings menu after forgetting")
        self.assertTrue(wait_for(lambda: "paired=no" in self.ble_status()), self.ble_status())

    def test_pairing_mode_ends_after_five_minutes(self):
        d = self.d
        d.open_app("ble_settings", BLE)
        d.show(front="Pairing mode...", back="Pairing mode...")
        self.assertTrue(wait_for(lambda: "status=Advertising" in self.ble_status()), self.ble_status())
        self.assertIn("preset=Blink", d.control("status_lights"))
        # No phone comes: after 300 s the settings menu, advertising off,
        # the lights off.
        menus = d.starts("Settings menu")
        d.wait(lambda: d.starts("Settings menu") > menus, "the end of pairing mode", 330)
        self.assertTrue(wait_for(lambda: "status=Advertising" not in self.ble_status()), self.ble_status())
        self.assertIn("preset=Off", d.control("status_lights"))

    def test_about_general_firmware_and_a_library(self):
        d = self.d
        d.open_app("about", "About")
        d.show(front="General", back=["ABOUT", "General", "Firmware", "Compliance Info", "Open-Source Libs"])
        d.press_and_see("ok", back=["GENERAL", "Name:", "Serial number:", "Hardware version:"])
        # Scrolled to its end, the text leaves its first line behind...
        for _ in range(6):
            d.press("up")
        d.show(back="160x80 (OLED)")
        self.assertTrue(d.absent(back="Name:"))
        d.press_and_see("back", back=["ABOUT", "General"])
        # ...and the next page opens at its own first line.
        d.press("up")
        d.press_and_see("ok", back=["FIRMWARE", "Version:", "Branch:", "Commit hash:"])
        for _ in range(6):
            d.press("up")
        d.press_and_see("back", back=["ABOUT", "Firmware"])
        # The compliance marks under the ids, the info icon on the front.
        d.press("up")
        d.press_and_see("ok", front="Look at back", back=["COMPLIANCE INFO", "Product:", "FCC ID:"])
        self.assertTrue(d.pictures_load())
        self.assertTrue(d.shows_pictures(back=["about/about_%s_back_24x24" % mark
                                               for mark in ("fcc", "ce", "uk", "dispose", "rohs")]))
        d.press_and_see("back", back=["ABOUT", "Compliance Info"])
        d.press("up")
        d.press_and_see("ok", back=["OPEN-SOURCE LIBS", "cJSON"])
        # A library's page, then back to the list on the same library.
        d.press("up")
        d.press_and_see("ok", front="Look at back", back=["http-parser", "License: MIT"])
        d.press_and_see("back", back=["OPEN-SOURCE LIBS", "http-parser"])
        # A long name takes two lines beside its code, which is a card of
        # its own size, not a bar down to the panel's foot.
        for _ in range(8):
            d.press("up")
        d.press_and_see("ok", back=["QR Code", "generator", "License: MIT"])
        foot = [row[:148] for row in d.panels().back[74:]]
        self.assertFalse(any(any(row) for row in panel_text.lit_map(foot, 0.05)), "the code's card reaches the foot")
        d.press_and_see("back", back=["OPEN-SOURCE LIBS", "QR Code generator"])
        d.press_and_see("back", back=["ABOUT", "Open-Source Libs"])
        menus = d.starts("Settings menu")
        d.press("back")
        d.wait(lambda: d.starts("Settings menu") > menus, "the settings menu")


if __name__ == "__main__":
    unittest.main()
