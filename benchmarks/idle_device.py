#!/usr/bin/env python3
"""The resting device, screen by screen: for each screen it starts
build/ovrelta (or $OVRELTA) as a fresh device, brings it to that screen
through its keys and switch, lets it settle and prints its share of one core,
its wake-ups a second (context switches of all its threads) and its busiest
threads over a quiet window (20 s unless --seconds says otherwise), with its
resident memory after boot. Beside each screen's median it runs the wake
floor (build/benchmarks/wake_floor, or $WAKE_FLOOR): one bare host thread
woken as often as the device was, doing nothing else, over as long a
window; its share of a core is what that many wake-ups cost this host
when each wakes an idle core of its own (a quiet device, packed onto one
host core, can come in below it). A figure, not a test: the goal is below 0.5 % of a core and 100
wake-ups a second on every still screen, and below 2 % for an animation on
the front panel.

The screens:
  greeting      a fresh device's first-boot greeting (an animation on both
                panels, waiting for a button)
  timer         the timer app's start screen, the greeting dismissed
  apps-menu     the apps menu's title card (switch at "apps")
  clock         the clock, picked from the apps menu
  status-bar    the timer's start screen with the device on Wi-Fi, its
                status bar lit
  off           the switch at "off", both panels dark (the floor)

    benchmarks/idle_device.py [--seconds N] [--repeat N] [SCREEN ...]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/system"))
import device  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
WAKE_FLOOR = os.environ.get("WAKE_FLOOR", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                       "../build/benchmarks/wake_floor"))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime, fields 14 and 15 of the whole line
    return (int(fields[11]) + int(fields[12])) / TICKS


def threads(pid):
    """name -> (cpu seconds, context switches) for every thread."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = f.read()
        except FileNotFoundError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat.rsplit(")", 1)[1].split()
        switches = sum(int(line.split()[1]) for line in status.splitlines()
                       if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        result[f"{name}/{tid}"] = ((int(fields[11]) + int(fields[12])) / TICKS, switches)
    return result


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile"):
                values[key] = int(rest.split()[0])
    return values


def press_until(dev, button, check, tries=6):
    for _ in range(tries):
        dev.press(button)
        if device.wait_for(check, 2.0, dev.process):
            return
    raise RuntimeError("pressing %s had no effect" % button)


def starts(dev, name):
    return dev.console().count("Starting " + name + "\n")


def to_screen(dev, screen):
    """Brings a fresh device to `screen` with its keys and switch."""
    if screen == "greeting":
        dev.wait_log("greeting until a button", seconds=device.BOOT_S)
        return
    dev.dismiss_greeting()
    if screen in ("timer", "status-bar"):
        return
    if screen == "off":
        dev.switch("off")
        dev.wait(lambda: "Displays off" in dev.console(), "the displays to go off", device.BOOT_S)
        return
    dev.switch("apps")
    dev.wait(lambda: starts(dev, "AppsMenu") >= 1, "the apps menu", device.BOOT_S)
    if screen == "clock":
        press_until(dev, "ok", lambda: starts(dev, "Clock") >= 1)


SCREENS = ("greeting", "timer", "apps-menu", "clock", "status-bar", "off")


def measure(screen, seconds):
    dev = device.Device(wifi=screen == "status-bar", lux=300)
    try:
        pid = dev.process.pid
        mem = memory(pid)
        to_screen(dev, screen)
        # Let the screen's own start finish before the window opens
        time.sleep(3)
        before_cpu, before_threads, start = cpu_seconds(pid), threads(pid), time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - start
        after_cpu, after_threads = cpu_seconds(pid), threads(pid)
    finally:
        dev.stop()
    share = 100.0 * (after_cpu - before_cpu) / elapsed
    wakeups = sum(after_threads[t][1] - before_threads[t][1] for t in after_threads if t in before_threads) / elapsed
    busiest = sorted(((after_threads[t][1] - before_threads[t][1]) / elapsed,
                      100.0 * (after_threads[t][0] - before_threads[t][0]) / elapsed, t)
                     for t in after_threads if t in before_threads)[-6:]
    return share, wakeups, mem, busiest


def wake_floor(rate, seconds):
    """The floor's line for `rate` wake-ups a second, or why there is none."""
    if not os.access(WAKE_FLOOR, os.X_OK):
        return "no wake floor (%s is not built)" % WAKE_FLOOR
    result = subprocess.run([WAKE_FLOOR, "%.0f" % max(rate, 1.0), "%g" % seconds],
                            capture_output=True, text=True, check=True)
    return result.stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("screens", nargs="*", metavar="SCREEN", help="of " + ", ".join(SCREENS))
    args = parser.parse_args()
    for screen in args.screens:
        if screen not in SCREENS:
            parser.error("no screen " + screen)
    summary = []
    for screen in args.screens or SCREENS:
        shares, wakes = [], []
        for run in range(args.repeat):
            share, wakeups, mem, busiest = measure(screen, args.seconds)
            shares.append(share)
            wakes.append(wakeups)
            print(f"{screen} run {run + 1}: resident after boot {mem.get('VmRSS', 0) / 1024:.1f} MiB "
                  f"(anonymous {mem.get('RssAnon', 0) / 1024:.1f} MiB, file {mem.get('RssFile', 0) / 1024:.1f} MiB), "
                  f"{share:.2f} % of a core over {args.seconds:.0f} s, {wakeups:.0f} wake-ups/s, "
                  f"load average {os.getloadavg()[0]:.1f}")
            print("  busiest threads (wake-ups/s, % of a core): " +
                  ", ".join(f"{name.split('/')[0]} {rate:.0f} {cpu:.2f}" for rate, cpu, name in reversed(busiest)))
        floor = wake_floor(statistics.median(wakes), args.seconds)
        print(f"{screen} reference: {floor}, load average {os.getloadavg()[0]:.1f}")
        summary.append((screen, statistics.median(shares), statistics.median(wakes), len(shares), floor))
    for screen, share, wakes, runs, floor in summary:
        goal = "below 2 %" if screen == "greeting" else "below 0.5 % and 100/s"
        print(f"idle {screen}: {share:.2f} % of a core, {wakes:.0f} wake-ups/s (median of {runs}; goal {goal}); "
              f"reference {floor}")


if __name__ == "__main__":
    main()
