#!/usr/bin/env python3
"""The state stream as one client meets it: build/ovrelta (or $OVRELTA)
started as a fresh device and brought to the timer's start screen, a
WebSocket client of "/api/status/ws" through the USB door (the same client
as tools/state_client), keys through the control socket. It prints:

  - the device's share of one core and its wake-ups a second on the still
    start screen with no client, then with one client enabled and reading
    (the goal: no more than without), then with the timer running and the
    client still reading (measured the way benchmarks/idle_device.py
    measures a still screen, one window each, side by side in one run);
  - from a key press sent on the control socket to the state message that
    carries it at the client: median, 99th percentile and the largest, over
    --presses presses spaced --gap seconds apart (the stream's rate limit
    holds an update back when the previous message went out less than a
    period before).

A figure, not a test.

    benchmarks/state_stream.py [--seconds N] [--presses N] [--gap S]
"""
import argparse
import json
import os
import queue
import statistics
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "../tests/system"))
sys.path.insert(0, os.path.join(here, "../tools/state_client"))
import device  # noqa: E402
import idle_device  # noqa: E402
import state_stream_test  # noqa: E402
from ovrelta_state import StateStream, StreamClosed, load_messages  # noqa: E402

API = {"X-API-Sem-Ver": "27.5.0"}


class Reader:
    """Reads every message of the stream on a thread of its own, so the
    client never holds the device up, and notes when each arrived."""

    def __init__(self, port):
        end = time.monotonic() + 20
        while True:
            try:
                self.stream = StateStream("127.0.0.1", port)
                break
            except StreamClosed as e:
                # 503 until the publisher has started, a little after the door
                if "503" not in str(e) or time.monotonic() > end:
                    raise
                time.sleep(0.2)
        self.arrivals = queue.Queue()
        self.count = 0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            while True:
                state = self.stream.recv_state(timeout=None)
                if state is None:
                    continue
                self.count += 1
                self.arrivals.put((time.monotonic(), state))
        except (StreamClosed, OSError):
            pass

    def drain(self):
        while True:
            try:
                self.arrivals.get_nowait()
            except queue.Empty:
                return

    def wait(self, check, seconds):
        """The arrival time of the first message `check` accepts."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                at, state = self.arrivals.get(timeout=left)
            except queue.Empty:
                return None
            if check(state):
                return at

    def close(self):
        self.stream.close()


def button_press(state):
    return any(u.WhichOneof("state") == "input" and u.input.WhichOneof("event") == "button_event" and
               u.input.button_event.action == 0 for u in state.updates)


def window(pid, seconds):
    """Share of a core (%) and wake-ups a second over `seconds`."""
    before_cpu, before_threads, start = idle_device.cpu_seconds(pid), idle_device.threads(pid), time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    after_cpu, after_threads = idle_device.cpu_seconds(pid), idle_device.threads(pid)
    wakeups = sum(after_threads[t][1] - before_threads[t][1] for t in after_threads if t in before_threads)
    return 100.0 * (after_cpu - before_cpu) / elapsed, wakeups / elapsed


def start_timer(dev, reader):
    """The first profile started through the timer route, as the web page's
    start button does."""
    reader.stream.send_json({"send": "all"})
    snapshot = {}
    stamp = [0]

    def profiles(state):
        for u in state.updates:
            snapshot[u.WhichOneof("state")] = u
        stamp[0] = max(stamp[0], state.timestamp)
        return "timer_profiles" in snapshot and state.timestamp > 0

    if reader.wait(profiles, 10) is None:
        raise RuntimeError("no snapshot with the timer's profiles")
    profile = json.loads(bytes(snapshot["timer_profiles"].timer_profiles.profiles[0].json.data))
    body = state_stream_test.timer_start(profile, stamp[0] + 1)
    reply = device.request(dev.usb_http, "PUT", "/api/vexa/snapshot", API, json.dumps(body))
    if reply.status != 200:
        raise RuntimeError("the timer did not start: %r" % reply)

    def running(state):
        return any(u.WhichOneof("state") == "timer" and
                   json.loads(bytes(u.timer.json.data))["snapshot"]["type"] != "NOT_STARTED" for u in state.updates)

    if reader.wait(running, 10) is None:
        raise RuntimeError("the stream did not show the timer running")


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=20.0, help="each CPU window")
    parser.add_argument("--presses", type=int, default=100)
    parser.add_argument("--gap", type=float, default=0.3, help="seconds between presses")
    args = parser.parse_args()
    load_messages()

    dev = device.Device(lux=300)
    try:
        pid = dev.process.pid
        idle_device.to_screen(dev, "timer")
        time.sleep(3)
        alone = window(pid, args.seconds)

        reader = Reader(dev.usb_http)
        reader.stream.send_json({"enable": True})
        time.sleep(3)
        watched = window(pid, args.seconds)
        watched_messages = reader.count

        start_timer(dev, reader)
        time.sleep(3)
        counted = reader.count
        running = window(pid, args.seconds)
        running_messages = (reader.count - counted) / args.seconds

        # Key presses on the running timer: each Short OK pauses or resumes
        # it, and its press is in the stream as an input update.
        latencies = []
        missed = 0
        for _ in range(args.presses):
            time.sleep(args.gap)
            reader.drain()
            sent = time.monotonic()
            dev.press("ok")
            at = reader.wait(button_press, 5)
            if at is None:
                missed += 1
            else:
                latencies.append((at - sent) * 1000.0)
        reader.close()
        load = os.getloadavg()[0]
    finally:
        dev.stop()

    print(f"start screen, no client: {alone[0]:.2f} % of a core, {alone[1]:.0f} wake-ups/s")
    print(f"start screen, one client watching: {watched[0]:.2f} % of a core, {watched[1]:.0f} wake-ups/s "
          f"(ratio to no client {watched[0] / alone[0] if alone[0] else float('nan'):.2f}; "
          f"{watched_messages} messages since the enable)")
    print(f"timer running, one client watching: {running[0]:.2f} % of a core, {running[1]:.0f} wake-ups/s, "
          f"{running_messages:.1f} messages/s")
    if latencies:
        print(f"key press to its update at the client: median {statistics.median(latencies):.1f} ms, "
              f"p99 {percentile(latencies, 0.99):.1f} ms, max {max(latencies):.1f} ms "
              f"({len(latencies)} presses, {missed} not seen within 5 s)")
    else:
        print(f"key press to its update at the client: none of {missed} presses seen")
    print(f"load average {load:.1f}")


if __name__ == "__main__":
    main()
