#!/usr/bin/env python3
"""What a drawing through the HTTP API costs the GUI thread: a fresh device
(build/ovrelta or $OVRELTA) on the timer's start screen takes drawings of
1, 10 and 100 small rectangles on the front panel through the USB door
("POST /api/display/draw"), each replacing the last at new places, and the
GUI thread's CPU time (from the kernel's per-thread run time) is read
around each one. The reference, in the same run and on the same device: a
drawing of one rectangle on each panel that covers it, so that both panels
are redrawn whole. A figure, not a test: the goal is 100 elements within
twice the reference.

What the GUI does at rest on that screen (its animation, the mirror of it)
comes in bursts a few times a second, as large as a drawing: each window
with a drawing is followed by one of the same length without, and a
drawing's cost is the mean of the first less the mean of the second. A
random pause before each pair keeps the windows from keeping step with
those bursts (a pair lasts about as long as the time between two), which
would put a burst in every drawing's window, or in none, for many pairs
in a row.

    benchmarks/draw_cost.py [--draws N]
"""
import argparse
import json
import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/system"))
import device  # noqa: E402

API = {"X-API-Sem-Ver": "27.5.0", "Content-Type": "application/json"}
# Long enough for the drawing to reach both panels and the GUI to rest.
SETTLE_S = 0.1
# The longest pause before a pair of windows.
JITTER_S = 0.5


def gui_run_ns(pid):
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/comm") as f:
            if f.read().strip() == "Gui":
                with open(f"/proc/{pid}/task/{tid}/schedstat") as s:
                    return int(s.read().split()[0])
    raise RuntimeError("no Gui thread")


def rectangle(name, display, x, y, width, height, colour):
    return {"id": name, "type": "rectangle", "display": display, "x": x, "y": y, "width": width,
            "height": height, "fill": "solid", "fill_colors": [colour]}


def small_rectangles(count, shift):
    return [rectangle(f"r{i}", "front", (i * 3 + shift) % 70, (i // 24) % 14, 2, 2, "#FF0000FF")
            for i in range(count)]


def whole_panels(shift):
    colour = "#00FF00FF" if shift % 2 else "#0000FFFF"
    return [rectangle("front", "front", 0, 0, 72, 16, colour), rectangle("back", "back", 0, 0, 160, 80, colour)]


def cost_ms(dev, elements):
    """The GUI thread's CPU from the request to the drawing's settling."""
    pid = dev.process.pid
    body = json.dumps({"application_name": "bench", "elements": elements}).encode()
    before = gui_run_ns(pid)
    reply = device.request(dev.usb_http, "POST", "/api/display/draw", API, body)
    if reply.status != 200:
        raise RuntimeError(f"draw refused: {reply.status} {reply.body!r}")
    time.sleep(SETTLE_S)
    return (gui_run_ns(pid) - before) / 1e6


def rest_ms(dev):
    """The GUI thread's CPU over a window as long, without a drawing."""
    pid = dev.process.pid
    before = gui_run_ns(pid)
    time.sleep(SETTLE_S)
    return (gui_run_ns(pid) - before) / 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--draws", type=int, default=60)
    args = parser.parse_args()
    pause = random.Random(1)
    dev = device.Device(lux=300)
    try:
        dev.dismiss_greeting()
        time.sleep(2)
        kinds = [("whole panels (reference)", whole_panels)] + [
            (f"{count} elements", lambda shift, count=count: small_rectangles(count, shift)) for count in (1, 10, 100)]
        means = {}
        rests = []
        for name, make in kinds:
            # The elements of the kind before go first: a drawing may add to
            # what an application shows only up to the element limit.
            device.request(dev.usb_http, "DELETE", "/api/display/draw?application_name=bench", API)
            cost_ms(dev, make(args.draws))
            rest_ms(dev)
            costs, rest = [], []
            for shift in range(args.draws):
                time.sleep(pause.uniform(0, JITTER_S))
                costs.append(cost_ms(dev, make(shift)))
                rest.append(rest_ms(dev))
            means[name] = statistics.mean(costs) - statistics.mean(rest)
            rests += rest
            print(f"{name}: {means[name]:.2f} ms of the GUI thread a drawing "
                  f"(mean of {len(costs)} windows {statistics.mean(costs):.2f} less the rest {statistics.mean(rest):.2f})")
    finally:
        dev.stop()
    reference = means["whole panels (reference)"]
    print(f"100 elements / whole panels: {means['100 elements'] / reference:.2f} "
          f"(goal 2.0; the GUI at rest {statistics.mean(rests):.3f} ms a window, "
          f"load average {os.getloadavg()[0]:.1f})")


if __name__ == "__main__":
    main()
