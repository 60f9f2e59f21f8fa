#!/usr/bin/env python3
"""The clock's setup and the message app as a user meets them: opened from
the shell over the USB door, driven by the keys on the control socket,
read back from the decoded panels and the card."""
import io
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device import wait_for  # noqa: E402
from settings_apps import SettingsDevice  # noqa: E402


class ClockAndMessage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = SettingsDevice()
        cls.dev.dismiss_greeting()

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def clock_settings(self):
        try:
            with io.StringIO(self.dev.card.read("apps_data/clock/settings.json")) as f:
                return json.load(f)["values"]
        except (OSError, ValueError, KeyError):
            return None

    def test_message_app_without_a_text_says_hello_until_back(self):
        d = self.dev
        d.open_app("message", "Message")
        d.show(back="Hello There")
        returned = d.console().count("App returned")
        d.press("back")
        d.wait(lambda: d.console().count("App returned") > returned, "the message app's end")

    def test_the_clock_setup_saves_a_switch_as_it_changes(self):
        d = self.dev
        self.assertIsNone(self.clock_settings())
        d.open_app("clock", "Clock")
        d.show(back=["Start", "Setup"])
        # The encoder forward: the entry below
        d.turn(1)
        d.press_and_see("ok", back=["Show date", "Colon blink"])
        # OK edits the row, a step back turns it off and is saved at once
        d.press("ok")
        d.turn(-1)
        saved = wait_for(lambda: (self.clock_settings() or {}).get("show_date") is False, 10)
        self.assertTrue(saved, (self.clock_settings(), d.console()[-2000:]))
        self.assertEqual(self.clock_settings(), {"show_date": False, "show_seconds": False, "blink_colons": True})
        d.press("ok")
        # The next row turned on: both kept
        d.turn(1)
        d.press("ok")
        d.turn(1)
        self.assertTrue(wait_for(lambda: (self.clock_settings() or {}).get("show_seconds") is True, 10),
                        self.clock_settings())
        self.assertIs(self.clock_settings()["show_date"], False)


if __name__ == "__main__":
    unittest.main()
