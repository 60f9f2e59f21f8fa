#!/usr/bin/env python3
"""The timer resumes after the device loses power: build/ovrelta runs on a
state directory of its own, is killed (the power goes, the RTC keeps time)
and started again on the same directory.

The timer is set up as the cloud or an earlier run leaves it: a snapshot in
the timer's state file on the card. The device's log console (at Debug level,
through the NVM Debug flag) shows what the timer makes of it.

usage: vexa_timer_resume_test.py BUILD/ovrelta
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

FIRMWARE = None
CARD_ID = "0123abcd-0000-4000-8000-00000000abcd"
BOOT_LIMIT_S = 60
# The console colours its tags only on a terminal; this one is a pipe.
LINE = re.compile(r"^(\d+) (?:\x1b\[[0-9;]*m)?\[([EWIDT])\]\[([A-Za-z0-9]+)\] (?:\x1b\[0m)?(.*)$")


class Device:
    """One power-up of the firmware; its log lines with the host time they
    arrived."""

    def __init__(self, state):
        self.lines = []
        self.cond = threading.Condition()
        self.process = subprocess.Popen(
            [FIRMWARE, "--headless", "--state", state, "--wifi-http-port", "0", "--wifi-telnet-port", "0",
             "--ext-size", "64"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stderr:
            text = raw.decode("utf-8", "replace").rstrip("\r\n")
            match = LINE.match(text)
            with self.cond:
                if match:
                    self.lines.append((time.time(), int(match.group(1)), match.group(3), match.group(4)))
                self.cond.notify_all()

    def wait_line(self, tag, text, limit_s=BOOT_LIMIT_S):
        """The first (host time, ms since boot) of a line of `tag` whose text is `text`."""
        deadline = time.time() + limit_s
        with self.cond:
            while True:
                for arrived, uptime, line_tag, line in self.lines:
                    if line_tag == tag and line == text:
                        return arrived, uptime
                left = deadline - time.time()
                if left <= 0 or self.process.poll() is not None:
                    raise AssertionError("no %s line %r within %d s" % (tag, text, limit_s))
                self.cond.wait(min(left, 0.1))

    def texts(self, tag):
        with self.cond:
            return [line for _, _, line_tag, line in self.lines if line_tag == tag]

    def power_off(self):
        self.process.kill()
        self.process.wait()
        self.reader.join(5)
        self.process.stderr.close()


def card(state, *args, data=None):
    """The card tool of the firmware's build on the state directory's card
    (written only while the device is off); its output."""
    tool = os.path.join(os.path.dirname(FIRMWARE), "ovrelta-card")
    done = subprocess.run([tool, state] + list(args), input=data, capture_output=True)
    if done.returncode != 0:
        raise OSError("ovrelta-card %s: %s" % (" ".join(args), done.stderr.decode(errors="replace").strip()))
    return done.stdout


def device_offset_ns(state):
    """The RTC's calendar minus the host's clock, from the backup domain."""
    with open(os.path.join(state, "rtc")) as file:
        words = file.read().split()
    return int(words[words.index("offset_ns") + 1])


def set_debug_flag(state):
    """Debug on as the device keeps it: the NVM flag for this power-up, and
    the system switches' file, which sets the flag again at every start."""
    path = os.path.join(state, "nvm.bin")
    with open(path, "r+b") as file:
        file.seek(8)
        flags = struct.unpack("<I", file.read(4))[0]
        file.seek(8)
        file.write(struct.pack("<I", flags | 1))
    # The power can go while the device writes the file: each complete copy
    # of it (the file, its backup, its new text) gets the switch, whichever
    # the device finishes the write with. A missing or cut-off file takes
    # the switch from the NVM flag.
    path = "/ext/apps_data/sysctl/settings.json"
    for copy in (path, path + ".bak", path + ".tmp"):
        try:
            settings = json.loads(card(state, "cat", copy))
        except (OSError, json.JSONDecodeError):
            continue
        settings["values"]["debug_enabled"] = True
        card(state, "put", copy, data=json.dumps(settings).encode())


def write_snapshot(state, left_ms, stamp_ms, paused):
    snapshot = {
        "snapshot": {
            "type": "SIMPLE", "card_id": CARD_ID, "is_paused": paused, "time_left_ms": left_ms,
            "ovrelta_settings": {"theme": "vexa", "show_work_phase_only": False, "trigger_smart_home": True},
        },
        "snapshot_timestamp_ms": stamp_ms,
    }
    card(state, "mkdir", "/ext/apps_data/vexa_timer")
    card(state, "put", "/ext/apps_data/vexa_timer/state.json",
         data=json.dumps({"version": 1, "values": {"snapshot": snapshot}}).encode())


class ResumeAfterPowerLoss(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="ovrelta-resume-")
        # A first power-up makes the device: card, NVM record, RTC. It also
        # tells how long a power-up takes on this machine now.
        powered = time.time()
        first = Device(self.state)
        first.wait_line("Quorrel", "Startup complete")
        self.boot_s = time.time() - powered
        first.power_off()
        set_debug_flag(self.state)
        self.offset_ns = device_offset_ns(self.state)

    def tearDown(self):
        shutil.rmtree(self.state, ignore_errors=True)

    def device_ms(self, host_s):
        return int(host_s * 1000 + self.offset_ns / 1000000)

    def test_running_timer_counts_on_through_the_time_off_and_ends_on_time(self):
        # Two power-ups and the time off before the end: 6 s on a quiet
        # machine, more where a loaded one boots slowly.
        left_s = max(6, int(3 + 3 * self.boot_s) + 1)
        stamp = self.device_ms(time.time())
        write_snapshot(self.state, left_s * 1000, stamp, paused=False)
        due = stamp + (left_s + 1) * 1000  # zero shows for one second

        before = Device(self.state)
        before.wait_line("VexaTimer", "Resumed: Work")
        before.power_off()
        self.assertNotIn("State change: Work -> Idle", before.texts("VexaTimer"))
        time.sleep(3)  # off

        after = Device(self.state)
        resumed, _ = after.wait_line("VexaTimer", "Resumed: Work")
        self.assertLess(self.device_ms(resumed), due, "back before the end is due")
        ended, _ = after.wait_line("VexaTimer", "State change: Work -> Idle", left_s + 10)
        # Counted from when the snapshot was taken, through the 3 s off:
        # counting from this power-up would end it more than 3 s later.
        self.assertGreaterEqual(self.device_ms(ended), due - 100)
        self.assertLess(self.device_ms(ended), due + 1500)
        after.power_off()

        # The next power-up finds the timer's end passed: it ends at the first
        # poll and stays idle.
        again = Device(self.state)
        _, adopted = again.wait_line("VexaTimer", "Resumed: Work")
        _, ended = again.wait_line("VexaTimer", "State change: Work -> Idle")
        self.assertLess(ended - adopted, 1000)
        again.wait_line("Quorrel", "Startup complete")
        again.power_off()
        self.assertEqual(again.texts("VexaTimer").count("State change: Work -> Idle"), 1)

    def test_paused_timer_comes_back_paused(self):
        write_snapshot(self.state, 2000, self.device_ms(time.time()) - 60000, paused=True)
        for _ in range(2):
            device = Device(self.state)
            device.wait_line("VexaTimer", "Paused: Work")
            device.wait_line("Quorrel", "Startup complete")
            # Longer than the 2 s it had left: a paused timer does not count.
            time.sleep(2.5)
            device.power_off()
            self.assertNotIn("State change: Work -> Idle", device.texts("VexaTimer"))


if __name__ == "__main__":
    FIRMWARE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
