"""The state stream ("/api/status/ws") through the USB door, read as a
user's client reads it: python3-protobuf's own decoding of the messages
compiled from the device's .proto files (tools/state_client), keys through
the control socket, the panels' frames to compare with."""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "state_client"))
import device  # noqa: E402
from device import request  # noqa: E402
import ovrelta_state  # noqa: E402
from ovrelta_state import StateStream, StreamClosed, frame_pixels, load_messages  # noqa: E402

API = {"X-API-Sem-Ver": "27.5.0"}
SNAPSHOT_KINDS = {"brightness", "power", "audio_volume", "matter", "auto_update_state", "timer", "timer_profiles",
                  "device_name", "timezone", "wifi", "frame"}
RATE_LIMIT = 11  # messages a second


def timer_start(profile, timestamp_ms):
    """The body of a PUT of "/api/vexa/snapshot" that starts `profile` (a
    timer profile's JSON) from its beginning, newer than `timestamp_ms`."""
    settings = profile["timer_settings"]
    body = {"snapshot": {"type": settings["type"], "card_id": profile["id"], "is_paused": False},
            "snapshot_timestamp_ms": timestamp_ms}
    if "ovrelta_settings" in profile:
        body["snapshot"]["ovrelta_settings"] = profile["ovrelta_settings"]
    if settings["type"] == "INTERVAL":
        body["snapshot"].update({"current_interval": 0,
                                 "current_interval_time_total_ms": settings["interval_work_ms"],
                                 "current_interval_time_left_ms": settings["interval_work_ms"],
                                 "interval_settings": settings})
    elif settings["type"] == "SIMPLE":
        body["snapshot"]["time_left_ms"] = settings["total_time_ms"]
    return body


def kinds(state):
    return [u.WhichOneof("state") for u in state.updates]


def too_many_in_a_window(stamps, limit=RATE_LIMIT, period_ms=1000, late_ms=20):
    """Checks message time stamps against the publisher's rate limit: fixed
    windows, each opened by a send at least a period after the one before
    and holding at most `limit` messages. A window is taken to open as
    early as it can have (a send that found nothing to send opens one too),
    and a stamp may be read up to late_ms after its send was let through.
    Returns the stamps of a window that held one too many, or None."""
    start, window = None, []
    for t in sorted(stamps):
        if start is not None and t < start + period_ms + late_ms and len(window) < limit:
            window.append(t)
            continue
        if start is not None and t < start + period_ms:
            return window + [t]
        earliest = t - period_ms - late_ms + 1
        start = earliest if start is None else max(start + period_ms, earliest)
        window = [t]
    return None


class StreamReader:
    """Every message a stream delivers, kept in arrival order."""

    def __init__(self, dev, stream):
        self.dev = dev
        self.stream = stream
        self.states = []

    def until(self, check, what, seconds=10.0):
        """Reads until check(state) holds for a new message; returns it."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            state = self.stream.recv_state(timeout=max(0.05, end - time.monotonic()))
            if state is None:
                break
            self.states.append((time.monotonic(), state))
            if check(state):
                return state
        raise AssertionError("no %s within %d s; got %s\n%s" % (
            what, seconds, [kinds(s) for _, s in self.states[-10:]], self.dev.console()[-3000:]))

    def updates(self, kind, check=lambda u: True, what=None, seconds=10.0):
        """The first new update of `kind` that passes `check`."""
        found = []

        def has(state):
            for u in state.updates:
                if u.WhichOneof("state") == kind and check(getattr(u, kind)):
                    found.append(getattr(u, kind))
                    return True
            return False
        self.until(has, what or kind, seconds)
        return found[0]

    def for_seconds(self, seconds):
        end = time.monotonic() + seconds
        got = []
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return got
            state = self.stream.recv_state(timeout=left)
            if state is None:
                return got
            self.states.append((time.monotonic(), state))
            got.append(state)


class StateStreamTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        load_messages()
        cls.dev = device.Device()
        cls.port = cls.dev.usb_http

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def connect(self):
        """A new client; the stream answers 503 until the publisher has
        started, a little after the door."""
        end = time.monotonic() + 20
        while True:
            try:
                stream = StateStream("127.0.0.1", self.port)
                self.addCleanup(stream.close)
                return stream
            except StreamClosed as e:
                if "503" not in str(e) or time.monotonic() > end:
                    raise
                time.sleep(0.2)

    def open(self):
        return StreamReader(self.dev, self.connect())

    def test_snapshot_then_a_key_a_timer_start_and_a_volume_as_single_updates(self):
        reader = self.open()
        reader.stream.send_json({"enable": True, "send": "all"})
        snapshot = reader.until(lambda s: "brightness" in kinds(s), "snapshot")
        self.assertTrue(SNAPSHOT_KINDS <= set(kinds(snapshot)), kinds(snapshot))
        self.assertEqual(kinds(snapshot)[0], "brightness")
        self.assertFalse(snapshot.HasField("error"))
        self.assertGreater(snapshot.timestamp, 0)
        by_kind = {u.WhichOneof("state"): u for u in snapshot.updates}
        # The values as the other routes give them
        volume = request(self.port, "GET", "/api/audio/volume", API).json()["volume"]
        self.assertEqual(by_kind["audio_volume"].audio_volume.volume, volume)
        name = request(self.port, "GET", "/api/name", API).json()["name"]
        self.assertEqual(by_kind["device_name"].device_name.name, name)
        self.assertEqual([p.name for p in by_kind["timer_profiles"].timer_profiles.profiles], ["vexa", "custom"])
        json.loads(bytes(by_kind["timer"].timer.json.data))
        # One picture: the front panel's (the back one is the screen route's)
        screens = [u.frame.screen for u in snapshot.updates if u.WhichOneof("state") == "frame"]
        self.assertEqual(screens, [0])
        front = [u.frame for u in snapshot.updates if u.WhichOneof("state") == "frame" and u.frame.screen == 0][0]
        self.assertEqual((front.width, front.height), (72, 16))
        self.assertEqual(len(frame_pixels(front)[2]), 72 * 16 * 3)

        # A key press: a press and a release of OK, in order
        self.dev.press("ok")
        buttons = []

        def released(state):
            buttons.extend((u.input.button_event.button, u.input.button_event.action) for u in state.updates
                           if u.WhichOneof("state") == "input" and u.input.WhichOneof("event") == "button_event")
            return len(buttons) >= 2
        reader.until(released, "OK press and release")
        self.assertEqual(buttons, [(0, 0), (0, 1)])

        # A volume change
        new_volume = 37 if volume != 37 else 38
        r = request(self.port, "POST", "/api/audio/volume?volume=%d" % new_volume, API)
        self.assertEqual(r.status, 200, r)
        reader.updates("audio_volume", lambda v: v.volume == new_volume, "volume %d" % new_volume)

        # A timer started: a snapshot that runs
        profile = json.loads(bytes(by_kind["timer_profiles"].timer_profiles.profiles[0].json.data))
        body = timer_start(profile, reader.states[-1][1].timestamp + 1)
        r = request(self.port, "PUT", "/api/vexa/snapshot", API, json.dumps(body))
        self.assertEqual(r.status, 200, r)
        running = reader.updates("timer", lambda t: json.loads(bytes(t.json.data))["snapshot"]["type"] != "NOT_STARTED",
                                 "a running timer")
        self.assertFalse(json.loads(bytes(running.json.data))["snapshot"]["is_paused"])

        # Every message holds each kind at most once and pictures of the
        # front panel only, and no window of the rate limit held more than
        # its 11 messages (the snapshot asked for is outside the limit)
        for _, state in reader.states:
            seen = [u.WhichOneof("state") for u in state.updates if u.WhichOneof("state") != "input"]
            self.assertEqual(len(seen), len(set(seen)), kinds(state))
            self.assertEqual([u.frame.screen for u in state.updates if u.WhichOneof("state") == "frame"],
                             [0] * seen.count("frame"))
        stamps = [s.timestamp for _, s in reader.states if s is not snapshot]
        self.assertIsNone(too_many_in_a_window(stamps), "more than %d messages in a window" % RATE_LIMIT)

    def test_heartbeats_and_no_pictures_while_the_panels_are_still(self):
        # Switched off, both panels keep still
        self.dev.dismiss_greeting()
        self.dev.switch("off")
        still = lambda: (self.dev.frame("front"), self.dev.frame("back"))
        self.dev.wait(lambda: still() == still() and (time.sleep(1.0) or True) and still() == still(), "still panels")
        reader = self.open()
        self.assertEqual(reader.for_seconds(1.2), [], "a stream that is not enabled sends nothing")
        reader.stream.send_json({"enable": True})
        # The front panel's picture once, as the panel shows it ...
        front = reader.updates("frame", what="the front picture")
        self.assertEqual(front.screen, 0)
        self.assertEqual(frame_pixels(front)[2].hex(), self.dev.frame("front"))
        # ... then nothing but heartbeats while they keep still
        quiet = reader.for_seconds(2.5)
        self.assertEqual([kinds(s) for s in quiet if "frame" in kinds(s)], [])
        self.assertGreaterEqual(len([s for s in quiet if not s.updates]), 2, "heartbeats")
        # A change is sent again
        self.dev.switch("vexa")
        reader.updates("frame", lambda f: f.screen == 0, "the front picture after a change")

    def test_stream_connections_leave_the_heap_at_rest(self):
        # Each client's heartbeat timer was unlinked at its close and never
        # freed: some 60 bytes a connection, 130 KB over 2000
        def churn(count):
            for _ in range(count):
                self.connect().close()
        churn(200)  # what the first connections set up for good
        time.sleep(1)
        rest = device.free_heap(self.dev.usb_telnet)
        if rest is None:
            self.skipTest("the heap is the host's allocator in this build")
        self.assertGreater(rest, 0, "no free heap on the command line")
        churn(3000)
        time.sleep(1)
        after = device.free_heap(self.dev.usb_telnet)
        self.assertGreater(after, rest - 96 * 1024, "free heap %d at rest, %d after 3000 streams" % (rest, after))

    def test_a_text_that_asks_for_nothing_is_ignored(self):
        reader = self.open()
        reader.stream.send_json({"send": "all"})  # before enabling: nothing
        reader.stream.send_text("not json")
        self.dev.wait_log("bad request", count=2)
        self.assertEqual(reader.for_seconds(1.2), [])

    def test_a_fifth_client_is_told_and_closed_and_a_freed_slot_is_taken_again(self):
        streams = [self.open() for _ in range(4)]
        for reader in streams:
            reader.stream.send_json({"enable": True})
            reader.updates("frame")
        fifth = self.connect()
        refused = fifth.recv_state(timeout=10)
        self.assertIsNotNone(refused)
        self.assertTrue(refused.HasField("error"))
        self.assertEqual((refused.error.severity, refused.error.cause), (0, 0))
        self.assertEqual(len(refused.updates), 0)
        with self.assertRaises(StreamClosed):
            fifth.recv_state(timeout=10)
        # One leaves: the next is served, from the start of its own
        streams[0].stream.close()
        for _ in range(50):
            again = self.connect()
            again.send_json({"enable": True, "send": "all"})
            first = again.recv_state(timeout=10)
            if first is not None and not first.HasField("error"):
                break
            time.sleep(0.1)
        self.assertIsNotNone(first)
        self.assertFalse(first.HasField("error"))
        # The snapshot may have come whole in that first message
        if "brightness" not in kinds(first):
            StreamReader(self.dev, again).until(lambda s: "brightness" in kinds(s), "its snapshot")
        # The others still stream
        streams[1].until(lambda s: True, "a message to another client")


if __name__ == "__main__":
    unittest.main()
