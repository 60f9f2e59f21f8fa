#!/usr/bin/env python3
"""The timer app opened by the switch: the switch is moved through the
control socket, and the front panel is read back as the LED chain lights
it."""
import io
import json
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device import BOOT_S, Device, request  # noqa: E402
from settings_apps import SettingsDevice  # noqa: E402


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


class ARebootFollowsTheSwitch(unittest.TestCase):
    """After a reboot the switch's position decides the app, as the
    co-processor reports where the switch stands; a timer that was running
    when the device went down is the one exception: it comes back in the
    timer app whatever the position."""

    def setUp(self):
        self.d = SettingsDevice()
        self.addCleanup(self.d.stop)
        self.d.dismiss_greeting()

    def reboot(self):
        """The apps started by the next boot, once it has started one after
        the power-on app."""
        d = self.d
        boots = d.console().count("Startup complete")
        self.assertEqual(d.control("reset"), "ok")
        d.wait(lambda: d.console().count("Startup complete") > boots, "the next boot", BOOT_S)

        def after_power_on():
            log = d.console()
            tail = log[log.rfind("Startup complete"):]
            tail = tail[tail.find("Starting Power On") + len("Starting Power On"):]
            return re.findall(r"Starting (.+)", tail) or None
        return d.wait(after_power_on, "an app after the power-on app")

    def test_the_switch_position_decides_unless_a_timer_runs(self):
        d = self.d
        d.switch("settings")
        d.wait(lambda: d.starts("Settings menu"), "the settings menu")
        self.assertEqual(self.reboot()[0], "Settings menu")
        d.show(front="SETTINGS")

        # A timer started over HTTP while the switch stays at the settings.
        now = "2026-03-01T12:00:00Z"
        self.assertEqual(request(d.usb_http, "POST", "/api/time/timestamp?timestamp=" + now).status, 200)
        snapshot = {"snapshot": {"type": "SIMPLE", "card_id": "0123abcd-0000-0000-0000-00000000abcd",
                                 "is_paused": False, "time_left_ms": 600000,
                                 "ovrelta_settings": {"theme": "vexa", "show_work_phase_only": False,
                                                      "trigger_smart_home": False}},
                    "snapshot_timestamp_ms": 1772366400000 + 5000}
        timers = d.starts("Vexa")
        self.assertEqual(request(d.usb_http, "PUT", "/api/vexa/snapshot", body=json.dumps(snapshot)).status, 200)
        d.wait(lambda: d.starts("Vexa") > timers, "the timer app")
        # Kept for the resume before the reset.
        def saved():
            try:
                with io.StringIO(d.card.read("apps_data/vexa_timer/state.json")) as f:
                    return "0123abcd" in f.read()
            except FileNotFoundError:
                return False
        d.wait(saved, "the saved timer")
        self.reboot()

        def last_app():
            log = d.console()
            started = re.findall(r"Starting (.+)", log[log.rfind("Startup complete"):])
            return started[-1] if started and started[-1] != "Power On" else None
        self.assertEqual(d.wait(lambda: last_app() == "Vexa" and last_app(), "the timer app after the reboot"), "Vexa")


if __name__ == "__main__":
    unittest.main()
