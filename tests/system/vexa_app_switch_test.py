#!/usr/bin/env python3
"""The timer app opened by the switch: the switch is moved through the
control socket, and the front panel is read back as the LED chain lights
it."""
import time
import unittest

from device import BOOT_S, Device


class SwitchOpensTheTimerApp(unittest.TestCase):
    def setUp(self):
        self.device = Device(usb_door=False, args=["--ext-size", "64"])
        self.addCleanup(self.device.stop)

    def start_screen(self, position, logo_tone):
        """Moves the switch and waits for the Start scene: the preset's logo
        at the left (41 px) in its colour, the Start/Setup menu at the right.
        A move made before the desktop listens is lost, so the switch goes
        to the apps position and back until the scene shows."""

        def shown():
            panels = self.device.panels()
            if panels is None:
                return None
            logo, menu = panels.front_sum(0, 40), panels.front_sum(41, 71)
            return (logo, menu) if logo_tone(logo) and sum(menu) > 0 else None

        deadline = time.time() + BOOT_S
        while time.time() < deadline:
            self.device.switch("apps")
            time.sleep(0.5)
            self.device.switch(position)
            try:
                return self.device.wait(shown, "the Start scene for " + position, seconds=5)
            except AssertionError:
                if self.device.process.poll() is not None:
                    raise
        self.fail("no Start scene for " + position)

    def test_timer_positions_show_their_presets_logo_and_the_menu(self):
        red = lambda rgb: rgb[0] > 2 * rgb[1] and rgb[0] > 2 * rgb[2]
        blue = lambda rgb: rgb[2] > rgb[0] and rgb[2] > rgb[1]
        logo, menu = self.start_screen("vexa", red)
        # The menu's words are white: every channel lit alike.
        self.assertGreater(min(menu), 0)
        # The second timer position opens the app with the custom preset.
        self.start_screen("status", blue)
        # Off leaves the app: its logo goes.
        self.device.switch("off")
        self.device.wait(lambda: (p := self.device.panels()) is not None and sum(p.front_sum(0, 40)) == 0,
                         "the app to close")


if __name__ == "__main__":
    unittest.main()
