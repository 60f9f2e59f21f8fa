#!/usr/bin/env python3
"""The idle device: starts build/ovrelta (or $OVRELTA) as a fresh device with
nothing on its panels, waits for it to answer on the USB door, prints its
resident memory after boot, then its share of one core, its wake-ups a second
(context switches of all its threads) and the busiest threads over a quiet
window (20 s unless --seconds says otherwise). A figure, not a test: the goal
is below 0.5 % of a core.

    benchmarks/idle_device.py [--seconds N] [--repeat N]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/system"))
import device  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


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


def measure(seconds):
    dev = device.Device()
    try:
        pid = dev.process.pid
        # Let the boot's own work finish before the window opens
        time.sleep(3)
        mem = memory(pid)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()
    shares, wakes = [], []
    for run in range(args.repeat):
        share, wakeups, mem, busiest = measure(args.seconds)
        shares.append(share)
        wakes.append(wakeups)
        print(f"run {run + 1}: resident after boot {mem.get('VmRSS', 0) / 1024:.1f} MiB "
              f"(anonymous {mem.get('RssAnon', 0) / 1024:.1f} MiB, file {mem.get('RssFile', 0) / 1024:.1f} MiB)")
        print(f"run {run + 1}: {share:.2f} % of a core over {args.seconds:.0f} s, {wakeups:.0f} wake-ups/s")
        print("  busiest threads (wake-ups/s, % of a core): " +
              ", ".join(f"{name.split('/')[0]} {rate:.0f} {cpu:.2f}" for rate, cpu, name in reversed(busiest)))
    print(f"idle device: {statistics.median(shares):.2f} % of a core (median of {len(shares)}; goal below 0.5 %), "
          f"{statistics.median(wakes):.0f} wake-ups/s")


if __name__ == "__main__":
    main()
