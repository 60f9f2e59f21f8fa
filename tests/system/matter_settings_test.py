#!/usr/bin/env python3
"""The smart-home settings app as a user meets it: opened from the command
line ("loader open"), driven by its keys, each scene read back from both
decoded panels: the menu, the pairing codes over the whole back panel with
the status lights blinking, and Back to the menu."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from settings_apps import SettingsDevice  # noqa: E402

APP = "Matter settings"


class MatterSettings(unittest.TestCase):
    def test_pairing_codes_and_back(self):
        d = SettingsDevice(wifi=True)
        self.addCleanup(d.stop)
        d.dismiss_greeting()
        d.open_app("matter_settings", APP)
        d.show(front="Pair device", back=["SMART HOME", "Pair device"])
        # Nothing is paired yet: no "Forget all pairings".
        self.assertTrue(d.absent(back="Forget all pairings"))

        d.press("ok")
        # (Its grey texts on the white card are told apart by brightness.)
        d.show(front=["Look at back", "screen"], back="Ready to pair", seconds=20, back_level=0.5)
        # The card covers the navigation bar's row too; the standard's mark
        # and word are dark on it.
        self.assertTrue(d.absent(back="SMART HOME"))
        self.assertTrue(d.shows_pictures(back=["matter_settings/matter_back_21x21",
                                               "matter_settings/matter_text_back_42x8"]))

        d.press_and_see("back", front="Pair device", back=["SMART HOME", "Pair device"])


if __name__ == "__main__":
    unittest.main()
