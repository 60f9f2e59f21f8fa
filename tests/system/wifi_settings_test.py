#!/usr/bin/env python3
"""The Wi-Fi settings app as a user meets it: opened from the command line
("loader open"), driven by its keys, each scene read back from both
decoded panels; forgetting the network takes the device off it, and the
app then asks the user to connect from a PC or the phone app."""
import io
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device import wait_for  # noqa: E402
from settings_apps import SettingsDevice  # noqa: E402

APP = "Wifi settings"


class WifiSettings(unittest.TestCase):
    def test_state_address_and_forgetting_the_network(self):
        d = SettingsDevice(wifi=True)
        self.addCleanup(d.stop)
        d.dismiss_greeting()
        d.open_app("wifi_settings", APP)
        # Both lines on each panel, the state's icon dark on the back's card.
        d.show(front=["Connected", "Ovrelta Lab"], back=["WI-FI", "Connected", "Ovrelta Lab"])
        self.assertTrue(d.shows_pictures(back=["wifi_settings/wifi_back_ok_11x11"]))

        d.press_and_see("ok", front="View IP address", back=["View IP address", "Forget network"])
        d.press_and_see("ok", front=["IP address", "10.0.2.15"], back=["IP address", "10.0.2.15", "Back"])
        # Ok on the address returns to the menu, Back from the menu to the
        # state.
        d.press_and_see("ok", back="Forget network")
        d.press_and_see("back", back="Ovrelta Lab")
        d.press_and_see("ok", back="Forget network")
        d.press_and_see("up", front="Forget network")
        # The dialog opens with "Forget" focused; Back leaves it alone.
        d.press_and_see("ok", back=["Forget network?", "Forget", "Cancel"])
        d.press_and_see("back", back="View IP address")
        self.assertTrue(d.answers(d.wifi_http))
        # The menu comes back with its first item focused.
        d.press_and_see("up", front="Forget network")
        d.press_and_see("ok", back="Forget network?")

        menus = d.starts("Settings menu")
        d.press("ok")
        # The device leaves the network and the app returns to the settings
        # menu (not in this build: the desktop reports it).
        d.wait(lambda: d.starts("Settings menu") > menus, "the way back to the settings menu", 30)
        self.assertTrue(wait_for(lambda: not d.answers(d.wifi_http), 20))
        self.assertIn("Ovrelta Lab", d.console())
        with io.StringIO(d.card.read("apps_data/wifi/settings.json")) as f:
            self.assertNotIn("Ovrelta Lab", f.read())

        # Opened again: no network, the hint on both panels and the help
        # page's code over the back's whole panel.
        d.open_app("wifi_settings", APP)
        d.show(front=["Connect Wi-Fi via", "PC or VEXA App"], back=["Connect to", "Wi-Fi via PC", "or VEXA App"])
        self.assertTrue(d.absent(back="WI-FI"))


if __name__ == "__main__":
    unittest.main()
