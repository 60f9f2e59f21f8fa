#!/usr/bin/env python3
"""The settings position as a user meets it: the switch opens the title
card, Ok the menu of the settings apps in their order, each item described
by its app; Back returns to the title. A settings app that ends opens the
menu on its own item. With the NVM Debug flag set ("sysctl debug 1") the
debug app list is the last item and starts the test apps. The time and
brightness apps are driven from their items, their changes read back from
the HTTP API and from the clock."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device import request, wait_for  # noqa: E402
from settings_apps import SettingsDevice  # noqa: E402

MENU = "Settings menu"
# The front titles of the settings apps, in the menu's order.
ITEMS = ["Bluetooth", "Wi-Fi", "Smart home", "Account", "Sound", "Brightness", "Time", "Firmware", "System",
         "About device"]
# The front menu's neighbours of the focused item peek in dimmed: the focused
# one is told from them by brightness.
LEVEL = 0.5
# The test apps, in the debug list's order.
DEBUG_APPS = ["AnimTest", "Input Test", "Gui Test", "LightSensorTest", "FrontDisplayTest", "BackDisplayTest", "Dummy"]


class SettingsMenu(unittest.TestCase):
    def setUp(self):
        self.d = SettingsDevice()
        self.addCleanup(self.d.stop)
        self.d.dismiss_greeting()

    def open_menu(self):
        d = self.d
        count = d.starts(MENU)
        d.switch("settings")
        d.wait(lambda: d.starts(MENU) > count, "the settings menu")
        d.show(front="SETTINGS")
        # The title card's cog on both panels, not the load-error picture.
        self.assertTrue(d.pictures_load())
        self.assertTrue(d.shows_pictures(back=["settings/settings_back_18x18"]))
        d.press_and_see("ok", front=ITEMS[0], back=["SETTINGS", ITEMS[0]], front_level=LEVEL)

    def walk(self, items):
        """From the first item, Up through every item, each shown with its
        icons; one more Up stays on the last."""
        d = self.d
        self.assertTrue(d.pictures_load(), items[0])
        for item in items[1:]:
            d.press_and_see("up", front=item, front_level=LEVEL)
            self.assertTrue(d.pictures_load(), item)
        d.press("up")
        d.show(front=items[-1], front_level=LEVEL)

    def choose(self, index, name):
        d = self.d
        for item in ITEMS[1:index + 1]:
            d.press_and_see("up", front=item, front_level=LEVEL)
        count = d.starts(name)
        d.press("ok")
        d.wait(lambda: d.starts(name) > count, "the start of " + name)

    def back_to_menu_on(self, item):
        d = self.d
        count = d.starts(MENU)
        d.press("back")
        d.wait(lambda: d.starts(MENU) > count, "the way back to the settings menu")
        d.show(front=item, back=item, front_level=LEVEL)

    def test_lists_the_visible_apps_in_order_and_the_debug_list_with_the_flag(self):
        d = self.d
        self.open_menu()
        self.walk(ITEMS)
        self.assertTrue(d.absent(back="Debug apps"))
        # Back in the menu is the title card, Back there stays.
        d.press_and_see("back", front="SETTINGS")
        self.assertTrue(d.absent(back=ITEMS[0]))
        d.press("back")
        d.show(front="SETTINGS")
        # An app that ends opens the menu on its own item.
        d.press_and_see("ok", front=ITEMS[0], front_level=LEVEL)
        self.choose(ITEMS.index("About device"), "About")
        d.show(back=["ABOUT", "General", "Firmware", "Compliance Info", "Open-Source Libs"])
        self.back_to_menu_on("About device")

        # Debug mode: the debug app list is the eleventh item.
        d.shell("sysctl debug 1")
        d.switch("apps")
        d.wait(lambda: d.starts("AppsMenu") > 0, "the apps menu")
        self.open_menu()
        self.walk(ITEMS + ["Debug apps"])
        count = d.starts("Debug app list")
        d.press("ok")
        d.wait(lambda: d.starts("Debug app list") > count, "the debug app list")
        d.show(front=DEBUG_APPS[0], back=["DEBUG APPS"] + DEBUG_APPS[:3])
        # (The longer names scroll on the front: the back lists them.)
        for name in DEBUG_APPS[1:]:
            d.press_and_see("up", back=name)
        d.show(front=DEBUG_APPS[-1], front_level=LEVEL)
        # The dummy app: its greeting on both panels, Back ends it and the
        # desktop starts the switch's app again.
        count = d.starts("Dummy")
        d.press("ok")
        d.wait(lambda: d.starts("Dummy") > count, "the dummy app")
        d.show(front="Hello There", back="Hello There")
        menus = d.starts(MENU)
        d.press("back")
        d.wait(lambda: d.starts(MENU) > menus, "the settings menu after the dummy app")
        # The animation test: its tracks fill the bottom of the front panel,
        # the train waits left of it; at one pixel a press its front end
        # comes in from the left edge.
        d.open_app("anim_test", "AnimTest")
        self.assertTrue(wait_for(lambda: self.lit_rows(0, 72, 14, 16) == 2, 10, d.process))
        self.assertTrue(d.pictures_load())
        self.assertEqual(self.lit_rows(0, 6, 0, 13), 0)
        d.press("ok")
        for _ in range(6):
            d.press("up")
        self.assertTrue(wait_for(lambda: self.lit_rows(0, 6, 0, 13) > 0, 10, d.process))

    def lit_rows(self, x1, x2, y1, y2):
        """How many front rows from y1 up to y2 have a lit pixel between
        columns x1 and x2 (ends excluded)."""
        front = self.d.panels().front
        return sum(any(any(front[y][x]) for x in range(x1, x2)) for y in range(y1, y2))

    def test_time_zone_and_format_reach_the_clock(self):
        d = self.d

        def api(method, path):
            return request(d.usb_http, method, path)

        # Summer in Berlin: the menu shows the zone's summer abbreviation.
        self.assertEqual(api("POST", "/api/time/timezone?timezone=Berlin").status, 200)
        self.assertEqual(api("POST", "/api/time/timestamp?timestamp=2026-07-01T09:00:00%2B02:00").status, 200)
        self.open_menu()
        self.choose(ITEMS.index("Time"), "Time settings")
        d.show(front="Time zone", back=["TIME", "Time zone", "CEST", "Time format", "24h"])
        # The zone list opens on Berlin; the next zone east is chosen.
        d.press_and_see("ok", back=["TIME ZONE", "UTC+02:00, Berlin"])
        d.press("up")
        d.press("ok")
        d.show(front="Time zone", back=["TIME", "Time zone"])
        self.assertTrue(wait_for(lambda: api("GET", "/api/time/timezone").json()["name"] != "Berlin"))
        # The format: edited in place, stored at once.
        d.press_and_see("up", front=["Time format", "24h"])
        d.press_and_see("ok", back=["TIME FORMAT", "Time format", "24h"])
        d.press("ok")
        d.press_and_see("up", back="12h")
        d.press("ok")
        d.press_and_see("back", back=["Time format", "12h"])
        self.back_to_menu_on("Time")
        # The clock shows the hour with its meridian now.
        count = d.starts("Clock")
        d.shell("loader open clock -s")
        d.wait(lambda: d.starts("Clock") > count, "the clock")
        self.assertTrue(wait_for(lambda: not d.absent(front=["AM", "PM"], back=["AM", "PM"]) and
                                 (d.absent(front="AM", back="AM") != d.absent(front="PM", back="PM")), 10))

    def test_brightness_modes_and_a_level_set_elsewhere(self):
        d = self.d

        def set_brightness(value):
            self.assertEqual(request(d.usb_http, "POST", "/api/display/brightness?value=%s" % value).status, 200)

        def brightness():
            return request(d.usb_http, "GET", "/api/display/brightness").json()["value"]

        set_brightness(40)
        self.open_menu()
        for item in ITEMS[1:ITEMS.index("Brightness") + 1]:
            d.press_and_see("up", front=item, front_level=LEVEL)
        # The menu shows the level beside the item.
        d.show(back=["Brightness", "40%"])
        count = d.starts("Brightness settings")
        d.press("ok")
        d.wait(lambda: d.starts("Brightness settings") > count, "the brightness settings")
        # (The level's value and its "%" are set apart.)
        d.show(back=["BRIGHTNESS", "Mode", "Manual", "Level", "40"])
        # Auto hides the level; the control follows.
        d.press("ok")
        d.press("up")
        d.press("ok")
        d.show(back=["Mode", "Auto"])
        self.assertTrue(wait_for(lambda: brightness() == "auto"))
        self.assertTrue(d.absent(back="Level"))
        # Set elsewhere: the lists follow.
        set_brightness(65)
        d.show(back=["Mode", "Manual", "Level", "65"])
        # The level in steps of 5 from the keys.
        d.press("up")
        d.press("ok")
        d.press_and_see("up", back="70")
        d.press("ok")
        self.assertTrue(wait_for(lambda: brightness() == "70"))
        self.back_to_menu_on("Brightness")
        d.show(back="70%")


if __name__ == "__main__":
    unittest.main()
