#!/usr/bin/env python3
"""The sound settings app as a user meets it: opened from the command line
("loader open"), the volume read back from both decoded panels and from the
HTTP API, changed with the encoder's steps; a volume set elsewhere shows
rounded up to a step of 5; Ok leaves like Back."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device import request, wait_for  # noqa: E402
from settings_apps import SettingsDevice  # noqa: E402

APP = "Sound settings"


class SoundSettings(unittest.TestCase):
    def test_steps_ends_and_a_volume_set_elsewhere(self):
        d = SettingsDevice()
        self.addCleanup(d.stop)
        d.dismiss_greeting()

        def volume():
            return request(d.usb_http, "GET", "/api/audio/volume").json()["volume"]

        def set_volume(value):
            r = request(d.usb_http, "POST", "/api/audio/volume?volume=%d&silent=1" % value)
            self.assertEqual(r.status, 200)

        set_volume(95)
        d.open_app("sound_settings", APP)
        # (On the front the value's white is told from the bar's green under
        # it by brightness.)
        d.show(front_level=0.8, front="95%", back=["SOUND", "95%"])
        # Up at 95 reaches 100, Up at 100 stays there.
        d.press_and_see("up", front_level=0.8, front="100%", back="100%")
        self.assertTrue(wait_for(lambda: volume() == 100))
        d.press("up")
        d.show(front_level=0.8, front="100%", back="100%")
        self.assertEqual(volume(), 100)
        d.press_and_see("down", front_level=0.8, front="95%", back="95%")
        self.assertTrue(wait_for(lambda: volume() == 95))

        # Set elsewhere: 42 % shows as 45 %, 40 % as 40 %.
        set_volume(42)
        d.show(front_level=0.8, front="45%", back="45%")
        set_volume(40)
        d.show(front_level=0.8, front="40%", back="40%")
        set_volume(0)
        d.show(front_level=0.8, front="0%", back="0%")
        d.press("down")
        d.show(front_level=0.8, front="0%", back="0%")
        self.assertEqual(volume(), 0)

        menus = d.starts("Settings menu")
        d.press("ok")
        d.wait(lambda: d.starts("Settings menu") > menus, "the way back to the settings menu")


if __name__ == "__main__":
    unittest.main()
