#!/usr/bin/env python3
"""The test apps of the debug list as a user meets them: each opened from
the command line ("loader open"), its labels read back from the decoded
panels. The input test counts the keys and the switch without leaving."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panel_text  # noqa: E402
from settings_apps import SettingsDevice  # noqa: E402

# The back display's right-most columns belong to the status bar.
STATUS_BAR_COLUMN = 148

# app id, name, front texts, back texts (a canvas covers the other panel).
LABELS = [
    ("input_test", "Input Test", ["Look at back display"],
     ["Input Test", "OK: 0", "Encoder: 0", "Switch: --", "Hold 'Back' to exit"]),
    ("back_display_test", "BackDisplayTest", ["Color: 100%", "Pattern: Fill"], []),
    ("front_display_test", "FrontDisplayTest", [], ["Pattern: Chess", "Color: Red"]),
    ("light_sensor_test", "LightSensorTest", [], ["600nm:", "Lux mean:"]),
    ("gui_test", "Gui Test", ["Mode"], []),
    ("dummy", "Dummy", ["Hello There"], ["Hello There"]),
]


class DebugApps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = SettingsDevice()
        cls.d.dismiss_greeting()

    @classmethod
    def tearDownClass(cls):
        cls.d.stop()

    def test_each_apps_labels_show(self):
        for app_id, name, front, back in LABELS:
            with self.subTest(app=name):
                self.d.open_app(app_id, name)
                self.d.show(front=front, back=back)

    def test_input_test_counts_keys_and_the_switch_and_stays(self):
        d = self.d
        d.open_app("input_test", "Input Test")
        d.show(back=["OK: 0", "Switch: --"])
        # The footer keeps clear of the status bar's column.
        rows = d.panels().back
        lit = panel_text.lit_map([row[STATUS_BAR_COLUMN - 2:] for row in rows[60:]])
        footer_rows = [row[:2] for row in lit]
        self.assertFalse(any(any(row) for row in footer_rows), "the footer reaches the status bar")

        d.press_and_see("ok", back="OK: 1")
        d.press_and_see("up", back="Encoder: 1")
        starts = d.console().count("Starting ")
        d.switch("apps")
        d.show(back="Switch: InputKeyApps")
        d.press_and_see("back", back=["OK: 0", "Encoder: 0", "Switch: --"])
        self.assertEqual(d.console().count("Starting "), starts, "the switch left the pinned app")


if __name__ == "__main__":
    unittest.main()
