#!/usr/bin/env python3
"""The timer app as a user meets it, through the device's own doors:
build/ovrelta runs on a state directory of its own; the switch, the buttons
and the encoder are worked through the control socket; each scene is read
back from both decoded panels and compared with the expected frames in
vexa_frames/ (vexa_panels.py says how); the status lights are read from the
co-processor.

- The key road: Start scene, the three setup editors, an interval profile
  started from the keys, paused, resumed, time added, skipped through to
  its end, the Ending and Finish scenes, and back to Start.
- A running timer found in the state directory at boot brings the app up
  by itself, and an interval that runs out leads through Progress and Next.
- A reset: the timer comes back running, with the time it had left less
  the time the reset took.
"""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import device  # noqa: E402
from vexa_panels import UPDATE, Scene  # noqa: E402

LIMIT_S = 20
CARD_ID = "0123abcd-0000-4000-8000-00000000abcd"

# The front: the indicator takes the left 41 columns, the time the top of
# the right 31; the back mirrors the front (doubled) inside the timer card,
# whose footer shows the time again.
INDICATOR = (0, 0, 40, 15)
TIME = (41, 0, 71, 8)
BACK_MIRROR = (0, 10, 147, 60)
BACK_FOOTER_TIME = (0, 61, 100, 79)

START = Scene("start")
# The second timer position: the custom preset's logo, its endless timer.
START_CUSTOM = Scene("start_custom")
SETUP = Scene("setup")
SETUP_AT_THEME = Scene("setup_at_theme")
# The menu tells the saved mode.
SETUP_SIMPLE = Scene("setup_simple")
SETUP_TIMER_SIMPLE = Scene("setup_timer_simple")
SETUP_AT_SMART_HOME = Scene("setup_at_smart_home")
# The same selections reached by turning: the back menu scrolls only as
# far as it must, and the front's scrollbar shows for a while.
SCROLLBAR = (68, 0, 71, 15)
TURNED_TO_THEME = Scene("setup_turned_to_theme", [SCROLLBAR])
TURNED_TO_SMART_HOME = Scene("setup_turned_to_smart_home", [SCROLLBAR])
SETUP_TIMER = Scene("setup_timer")
# The theme picker plays the default theme's animation between its arrows;
# the back mirrors it.
SETUP_THEME = Scene("setup_theme", [(10, 0, 61, 15)], [(0, 20, 147, 79)])
SETUP_SMART_HOME = Scene("setup_smart_home")
TIMER_WORK = Scene("timer_work", [INDICATOR, TIME], [BACK_MIRROR, BACK_FOOTER_TIME])
TIMER_REST = Scene("timer_rest", [INDICATOR, TIME], [BACK_MIRROR, BACK_FOOTER_TIME])
# The same in the last seconds of an interval, when the time blinks in the
# preset's colours.
TIMER_WORK_ENDING = Scene("timer_work", [INDICATOR, (41, 0, 71, 15)], [BACK_MIRROR, BACK_FOOTER_TIME])
# Paused: a blurred still of the running scene under "PAUSED"; the pause
# sign blinks.
PAUSED = Scene("paused", [(0, 0, 27, 15), INDICATOR], [BACK_MIRROR, BACK_FOOTER_TIME])
PROGRESS = Scene("progress", [(0, 9, 71, 15)], [BACK_MIRROR])
# The prompt's wave runs over the row every 3 s and the next bar blinks:
# polled until a quiet moment.
NEXT = Scene("next", [(0, 11, 71, 15)], [BACK_MIRROR])


def red(rgb):
    return rgb[0] > 2 * rgb[1] and rgb[0] > 2 * rgb[2]


def green(rgb):
    return rgb[1] > 2 * rgb[0] and rgb[1] > rgb[2]


class TimerDevice(device.Device):
    """A device on the timer's doors (keys, switch, panels, status lights,
    the timer's files), past the first-boot greeting."""

    def __init__(self, usb_door=False):
        super().__init__(usb_door=usb_door, lux=300, args=["--ext-size", "64"], start=False)

    def start(self):
        first_boot = not os.path.exists(self.state)
        super().start()
        if first_boot:
            self.dismiss_greeting()

    def see(self, scene, limit_s=LIMIT_S, ready=None, settle_s=1.5, save=True):
        """Waits until both panels show the scene. In update mode it writes
        what shows instead, `settle_s` after `ready` holds (when given)."""
        if UPDATE:
            if ready:
                self.wait(ready, "the state to record " + scene.name, limit_s)
            time.sleep(settle_s)
            panels = self.panels()
            if save:
                scene.save(panels)
            return panels
        seen = {}

        def shown():
            panels = self.panels()
            if panels is None:
                return None
            seen["difference"] = scene.difference(panels)
            return panels if scene.matches(panels) else None

        try:
            return self.wait(shown, "scene " + scene.name, limit_s)
        except AssertionError as error:
            raise AssertionError("%s (front, back mismatching pixels: %s)" % (error, seen.get("difference")))

    def lights(self):
        reply = self.control("status_lights")
        return dict(word.split("=", 1) for word in reply[3:].split()) if reply.startswith("ok ") else {}

    def wait_lights(self, preset, color=None):
        def right():
            lights = self.lights()
            return lights.get("preset") == preset and (color is None or lights.get("color") == color)

        self.wait(right, "status lights %s %s" % (preset, color))

    def open_timer_app(self, position="vexa", scene=START):
        """A switch move made before the desktop listens is lost: the switch
        goes to the apps position and back until the Start scene shows."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self.control("switch apps")
            time.sleep(0.3)
            self.control("switch " + position)
            try:
                return self.see(scene, 5)
            except AssertionError:
                if self.process.poll() is not None:
                    raise
        raise AssertionError("no Start scene\n" + self.console()[-3000:])

    def snapshot(self):
        return (self.timer_state() or {}).get("snapshot", {})

    def timer_state(self):
        """The timer's state file, as the timer service last wrote it."""
        try:
            return json.loads(self.card.read("apps_data/vexa_timer/state.json"))["values"]["snapshot"]
        except (OSError, ValueError, KeyError):
            return None


def write_snapshot(card, snapshot_body, stamp_ms):
    card.write("apps_data/vexa_timer/state.json", json.dumps(
        {"version": 1, "values": {"snapshot": {"snapshot": snapshot_body, "snapshot_timestamp_ms": stamp_ms}}}))


def device_offset_ms(state):
    with open(os.path.join(state, "rtc")) as file:
        words = file.read().split()
    return int(words[words.index("offset_ns") + 1]) // 1000000


class KeyRoad(unittest.TestCase):
    def setUp(self):
        self.device = TimerDevice()
        self.addCleanup(self.device.stop)
        self.device.start()

    def test_a_user_sets_up_and_runs_an_interval_timer_from_the_keys(self):
        d = self.device
        d.open_timer_app()
        d.wait_lights("Off")

        # Setup, and each of its editors; Back leaves each one.
        d.turn(+1)
        d.press("ok")
        d.see(SETUP)
        d.press("ok")
        d.see(SETUP_TIMER)
        d.press("back")
        d.see(SETUP)
        d.turn(+1)
        d.press("ok")
        d.see(SETUP_THEME)
        # The picker takes Back as the choice of the theme shown; the menu
        # opens again on the item chosen last.
        d.press("back")
        d.see(SETUP_AT_THEME)
        d.turn(+1)
        d.press("ok")
        d.see(SETUP_SMART_HOME)
        d.press("back")
        d.see(SETUP_AT_SMART_HOME)
        # Leaving Setup forgets the item: it opens on Timer again.
        d.press("back")
        d.see(START)
        d.turn(+1)
        d.press("ok")
        d.see(SETUP)
        d.press("back")
        d.see(START)

        # Start: the overview of the interval profile, then the timer.
        d.press("ok")

        def overview():
            panels = d.panels()
            return panels and red(panels.front_sum(0, 35)) and green(panels.front_sum(40, 71))

        if not UPDATE:
            d.wait(overview, "the overview of work and rest", 5)
        d.see(TIMER_WORK, ready=lambda: d.snapshot().get("type") == "INTERVAL")
        d.wait_lights("StaticColor", "960000ff")
        d.wait(lambda: red(d.panels().front_sum(*self.box(INDICATOR))), "a red indicator")

        # Start pauses and resumes; the lights go dark while paused.
        d.press("start")
        d.see(PAUSED, ready=lambda: d.snapshot().get("is_paused") is True)
        d.wait_lights("Off")
        d.wait(lambda: d.snapshot().get("is_paused") is True, "a paused snapshot")
        d.press("start")
        d.see(TIMER_WORK)
        d.wait_lights("StaticColor", "960000ff")

        # Up adds time up to the next whole 5 minutes (20 minutes less what
        # ran become 20 minutes again, or 25 if not a second ran yet); Down
        # takes off as much.
        before = d.snapshot().get("current_interval_time_left_ms")
        d.turn(+1)

        def left_after_up():
            left = d.snapshot().get("current_interval_time_left_ms", 0)
            return left if left != before and left >= 1200000 and left % 300000 == 0 else None

        up = d.wait(left_after_up, "the time added")
        d.turn(-1)
        d.wait(lambda: d.snapshot().get("current_interval_time_left_ms") == up - 300000, "5 minutes taken off")

        # Ok skips: rest, in green, then on through the cycles.
        d.press("ok")
        d.see(TIMER_REST, ready=lambda: d.snapshot().get("current_interval") == 1)
        d.wait_lights("StaticColor", "0a9605ff")
        d.wait(lambda: green(d.panels().front_sum(*self.box(INDICATOR))), "a green indicator")
        for interval in range(2, 5):
            d.press("ok")
            d.wait(lambda: (d.timer_state() or {}).get("snapshot", {}).get("current_interval") == interval,
                   "interval %d" % interval)
        # The last work interval skipped ends the run: Ending, then Finish.
        d.press("ok")
        d.wait_lights("Off")

        d.wait(lambda: "Session completed" in d.console(), "the Finish scene")
        # Start leaves it: a fresh NotStarted snapshot, and the Start scene.
        d.press("start")
        d.wait(lambda: "Finalized" in d.console(), "the timer finalized")
        d.see(START)

    @staticmethod
    def box(rect):
        x1, y1, x2, y2 = rect
        return x1, x2, y1, y2


class SetupEdits(unittest.TestCase):
    """The editors write the profile's settings file as the keys leave them."""

    def setUp(self):
        self.device = TimerDevice()
        self.addCleanup(self.device.stop)
        self.device.start()

    def profile(self):
        try:
            return json.loads(self.device.card.read("apps_data/vexa_timer/settings_vexa.json"))["values"]["profile"]
        except (OSError, ValueError, KeyError):
            return {}

    def saved(self, condition, what):
        """The profile once a whole file meets `condition`: the device may
        be writing it as the test reads, which reads as no profile."""
        def whole():
            profile = self.profile()
            return profile if profile and condition(profile) else None

        return self.device.wait(whole, what)

    def open_timer_editor(self):
        d = self.device
        d.see(START)
        d.turn(+1)
        d.press("ok")
        d.see(SETUP)
        d.press("ok")

    def test_the_timer_and_smart_home_editors_save_what_the_keys_set(self):
        d = self.device
        d.open_timer_app()
        stamp = self.profile().get("timestamp_ms")

        # Interval to Simple: the time row comes up at 20 minutes.
        self.open_timer_editor()
        d.see(SETUP_TIMER)
        d.press("ok")  # edit the mode
        d.turn(-1)  # one choice back: Simple
        d.press("ok")
        d.see(SETUP_TIMER_SIMPLE)  # the Simple rows, no longer editing
        d.press("back")  # saved on the way out
        profile = self.saved(lambda p: p.get("timer_config", {}).get("type") == "SIMPLE", "a Simple profile")
        self.assertEqual(profile["timer_config"]["total_time_ms"], 1200000)
        self.assertNotEqual(profile["timestamp_ms"], stamp)

        # And back to Interval: work, rest, cycles and autostart start anew.
        d.see(SETUP_SIMPLE)
        d.press("ok")
        d.see(SETUP_TIMER_SIMPLE)
        d.press("ok")
        d.turn(+1)  # one on: Interval
        d.press("ok")
        d.see(SETUP_TIMER)
        d.press("back")
        profile = self.saved(lambda p: p.get("timer_config", {}).get("type") == "INTERVAL", "an Interval profile")
        config = profile["timer_config"]
        self.assertEqual((config["interval_work_ms"], config["interval_rest_ms"], config["interval_work_cycles_count"],
                          config["is_autostart_enabled"]), (1200000, 300000, 3, False))

        # The smart-home editor saves when left, touched or not.
        stamp = profile["timestamp_ms"]
        d.see(SETUP)
        d.turn(+1)
        d.see(TURNED_TO_THEME)
        d.turn(+1)
        d.see(TURNED_TO_SMART_HOME)
        d.press("ok")
        d.see(SETUP_SMART_HOME)
        time.sleep(0.1)  # a new stamp, in milliseconds
        d.press("back")
        profile = self.saved(lambda p: p.get("timestamp_ms") != stamp, "the profile stamped anew")
        self.assertIs(profile["app_config"]["is_smart_home_enabled"], True)


class EndlessTimer(unittest.TestCase):
    def setUp(self):
        self.device = TimerDevice()
        self.addCleanup(self.device.stop)
        self.device.start()

    def test_up_turns_the_endless_timer_into_five_minutes(self):
        d = self.device
        d.open_timer_app("status", START_CUSTOM)
        d.press("ok")  # no overview for an endless timer
        d.wait(lambda: d.snapshot().get("type") == "INFINITE", "an endless timer")

        def time_shown():
            panels = d.panels()
            return panels and sum(panels.front_sum(*KeyRoad.box(TIME))) > 0

        d.turn(+1)
        d.wait(lambda: d.snapshot().get("type") == "SIMPLE" and d.snapshot().get("time_left_ms") == 300000,
               "a timer of 5 minutes")
        d.wait(time_shown, "the time left")
        # Back stops it and returns to the Start scene.
        d.press("back")
        d.wait(lambda: d.snapshot().get("type") == "NOT_STARTED", "the timer stopped")
        d.see(START_CUSTOM)


class TimerFromOutside(unittest.TestCase):
    def setUp(self):
        self.device = TimerDevice()
        self.addCleanup(self.device.stop)
        # A first power-up makes the device: card, NVM record, RTC.
        self.device.start()
        self.device.kill()

    def test_a_saved_running_interval_brings_the_app_through_progress_and_next(self):
        d = self.device
        stamp = int(time.time() * 1000) + device_offset_ms(d.state)
        write_snapshot(d.card, {
            "type": "INTERVAL", "card_id": CARD_ID, "is_paused": False, "current_interval": 0,
            "current_interval_time_total_ms": 300000, "current_interval_time_left_ms": 12000,
            "interval_settings": {"type": "INTERVAL", "interval_work_ms": 300000, "interval_rest_ms": 300000,
                                  "interval_work_cycles_count": 3, "is_autostart_enabled": False},
            "ovrelta_settings": {"theme": "vexa", "show_work_phase_only": False, "trigger_smart_home": False}},
            stamp)
        d.start()
        # Nobody touched the switch: the timer service brought the app up.
        d.see(TIMER_WORK_ENDING, save=False)
        ended = lambda: "State change: Work -> Rest" in d.console()
        d.see(PROGRESS, ready=ended, settle_s=1.0)
        d.wait_lights("Off")
        d.see(NEXT, settle_s=2.2)
        d.press("start")
        d.see(TIMER_REST, save=False)
        d.wait_lights("StaticColor", "0a9605ff")

        self.assertEqual(d.snapshot().get("current_interval"), 1)
        self.assertIs(d.snapshot().get("is_paused"), False)
        # Off leaves it: the timer stops.
        self.assertEqual(d.control("switch off"), "ok")
        d.wait(lambda: d.snapshot().get("type") == "NOT_STARTED", "the timer stopped")
        d.wait_lights("Off")


class StartedDuringTheGreeting(unittest.TestCase):
    def setUp(self):
        self.device = TimerDevice(usb_door=True)
        self.addCleanup(self.device.stop)
        # The greeting stays up: nobody presses a key yet.
        device.Device.start(self.device)

    def test_a_timer_started_from_outside_shows_once_the_greeting_ends(self):
        d = self.device
        d.wait_log("greeting until a button", seconds=device.BOOT_S)
        stamp = int(time.time() * 1000) + device_offset_ms(d.state)
        body = json.dumps({"snapshot": {
            "type": "INTERVAL", "card_id": CARD_ID, "is_paused": False, "current_interval": 0,
            "current_interval_time_total_ms": 300000, "current_interval_time_left_ms": 290000,
            "interval_settings": {"type": "INTERVAL", "interval_work_ms": 300000, "interval_rest_ms": 300000,
                                  "interval_work_cycles_count": 3, "is_autostart_enabled": False},
            "ovrelta_settings": {"theme": "vexa", "show_work_phase_only": False, "trigger_smart_home": False}},
            "snapshot_timestamp_ms": stamp})
        reply = device.request(d.usb_http, "PUT", "/api/vexa/snapshot", body=body)
        self.assertEqual(reply.status, 200, reply)
        # The greeting holds the desktop past the launch's 20 s.
        d.wait_log("Failed to show the timer app", seconds=40)
        d.dismiss_greeting()
        d.see(TIMER_WORK, save=False)
        d.wait_lights("StaticColor", "960000ff")
        self.assertIs(d.snapshot().get("is_paused"), False)


class SwitchLeaves(unittest.TestCase):
    def setUp(self):
        self.device = TimerDevice()
        self.addCleanup(self.device.stop)
        self.device.start()

    def test_the_other_timer_position_leaves_the_app_and_stops_the_timer(self):
        d = self.device
        # Start from the Start scene's first row; a press before the app
        # listens is lost, so the switch goes round and Ok again until the
        # timer runs.
        running = lambda: d.snapshot().get("type") not in (None, "NOT_STARTED")
        deadline = time.monotonic() + 60
        while not running() and time.monotonic() < deadline:
            started = d.console().count("Starting Vexa")
            d.control("switch apps")
            time.sleep(0.3)
            d.control("switch vexa")
            d.wait(lambda: d.console().count("Starting Vexa") > started, "the timer app")
            time.sleep(1.0)
            d.press("ok")
            device.wait_for(running, 3)
        self.assertTrue(running(), d.console()[-3000:])
        self.assertEqual(d.control("switch status"), "ok")
        d.wait(lambda: d.snapshot().get("type") == "NOT_STARTED", "the timer stopped")
        d.wait_lights("Off")


class Reset(unittest.TestCase):
    def setUp(self):
        self.device = TimerDevice()
        self.addCleanup(self.device.stop)
        self.device.start()

    def paused_left_ms(self):
        """Pauses the timer: (the time left it saved, when Start went down)."""
        d = self.device
        pressed = time.monotonic()
        d.press("start")
        def paused():
            snapshot = d.snapshot()
            return snapshot if snapshot.get("is_paused") is True else None

        snapshot = d.wait(paused, "a paused snapshot")
        return snapshot["current_interval_time_left_ms"], pressed

    def test_a_running_timer_comes_back_running_after_a_reset(self):
        d = self.device
        d.open_timer_app()
        d.press("ok")
        d.see(TIMER_WORK)
        left_before, _ = self.paused_left_ms()
        d.press("start")
        resumed = time.monotonic()
        d.wait(lambda: d.snapshot().get("is_paused") is False, "a running snapshot")
        time.sleep(1)

        self.assertEqual(d.control("reset"), "ok")
        d.wait(lambda: "Startup complete" in d.console().rsplit("Boot mode", 1)[-1] and
               "linked=yes" in d.control("link"), "the device back", 60)
        d.control("lux 300")
        d.see(TIMER_WORK)
        d.wait_lights("StaticColor", "960000ff")
        # Still counting, from where it was: what it had left less the time
        # it ran since (the reset included), to within the rounding to whole
        # seconds of both ends.
        time.sleep(1)
        left_after, paused = self.paused_left_ms()
        ran_ms = (paused - resumed) * 1000
        self.assertAlmostEqual(left_after, left_before - ran_ms, delta=2000)


if __name__ == "__main__":
    unittest.main()
