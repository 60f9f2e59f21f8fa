#!/usr/bin/env python3
"""Mixed use of build/ovrelta (or $OVRELTA) through its doors, round after
round, for --minutes. Figures, not a test.

A round: the switch through each position with a press at each (the apps
menu's first app, a settings page, the timer's start), 300 keep-alive GETs
and 50 new connections on each door, a 64 KiB upload and its read, the
status on both doors and a drawing. Printed each minute: the rounds so far,
the free heap ("free" on the USB door's command line, after a second's
rest), its change since the last minute, and the process's resident memory.
A request that takes more than a second is printed as soon as that second
has passed, with the state of the doors and threads at that moment (the
device's "netstat" and "top 0", the host's sockets in TIME-WAIT); when it
ends, how long it took.

--kinds runs only some kinds of use in each round (switch, keepalive,
connections, upload, status, drawing; all by default), to see which of
them keeps memory.

    benchmarks/mixed_load.py [--minutes N] [--kinds K,K...]
"""
import argparse
import http.client
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/system"))
import device  # noqa: E402
from device import PROMPT, Shell, free_heap, request  # noqa: E402

API = {"X-API-Sem-Ver": "27.5.0"}
SLOW_S = 1.0
UPLOAD = bytes(range(256)) * 256  # 64 KiB
DRAWING = {"application_name": "bench", "elements": [
    {"id": "box", "type": "rectangle", "x": 2, "y": 2, "width": 8, "height": 6, "fill": "solid",
     "align": "top_left", "border_width": 0, "display": "front"},
    {"id": "label", "type": "text", "text": "load", "x": 12, "y": 4, "display": "front"}]}


def shell_output(port, line, seconds=10.0):
    try:
        shell = Shell(port)
        shell.read_until(PROMPT, seconds)
        shell.data = b""
        shell.send(line + "\r\n")
        shell.read_until(PROMPT, seconds)
        shell.close()
        return shell.data.decode(errors="replace")
    except OSError as e:
        return "(no command line: %s)" % e


def host_time_wait():
    out = subprocess.run(["ss", "-tan", "state", "time-wait"], capture_output=True, text=True).stdout
    return max(0, len(out.splitlines()) - 1)


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


class Watch:
    """Reports a request still running after SLOW_S, with the device's
    state then, and how long it took in the end."""

    def __init__(self, dev):
        self.dev = dev
        self.slow = 0
        self.lock = threading.Lock()

    def run(self, what, call):
        started = time.monotonic()
        fired = []

        def report():
            fired.append(True)
            state = "\n".join([
                "--- netstat", shell_output(self.dev.usb_telnet, "netstat"),
                "--- top 0", shell_output(self.dev.usb_telnet, "top 0"),
                "--- host sockets in TIME-WAIT: %d" % host_time_wait()])
            with self.lock:
                print("slow: %s still running after %.1f s\n%s" % (what, SLOW_S, state), flush=True)

        timer = threading.Timer(SLOW_S, report)
        timer.start()
        try:
            return call()
        finally:
            timer.cancel()
            if fired or time.monotonic() - started > SLOW_S:
                with self.lock:
                    self.slow += 1
                    print("slow: %s took %.2f s" % (what, time.monotonic() - started), flush=True)


def keep_alive_gets(watch, name, port, count):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        for i in range(count):
            def get():
                conn.request("GET", "/api/version", headers=API)
                r = conn.getresponse()
                r.read()
                return r.status
            watch.run("%s keep-alive GET %d" % (name, i), get)
    finally:
        conn.close()


KINDS = ["switch", "keepalive", "connections", "upload", "status", "drawing"]


def one_round(dev, watch, kinds=KINDS):
    if "switch" in kinds:
        for position in ["apps", "settings", "vexa", "custom", "off"]:
            dev.switch(position)
            time.sleep(0.3)
            dev.press("ok")
            time.sleep(0.2)
    for name, port in [("usb", dev.usb_http), ("wifi", dev.wifi_http)]:
        if "keepalive" in kinds:
            keep_alive_gets(watch, name, port, 300)
        if "connections" in kinds:
            for i in range(50):
                watch.run("%s new connection %d" % (name, i),
                          lambda: request(port, "GET", "/api/version", API, timeout=60))
        if "status" in kinds:
            watch.run("%s status" % name, lambda: request(port, "GET", "/api/status", API, timeout=60))
    usb = dev.usb_http
    if "upload" in kinds:
        watch.run("upload", lambda: request(usb, "POST", "/api/storage/write?path=/ext/bench/mixed.bin", API, UPLOAD,
                                            timeout=60))
        r = watch.run("read",
                      lambda: request(usb, "GET", "/api/storage/read?path=/ext/bench/mixed.bin", API, timeout=60))
        if r.body != UPLOAD:
            print("read back %d bytes, not the upload" % len(r.body), flush=True)
    if "drawing" in kinds:
        watch.run("drawing", lambda: request(usb, "POST", "/api/display/draw", API, json.dumps(DRAWING), timeout=60))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--kinds", default=",".join(KINDS))
    args = parser.parse_args()
    kinds = args.kinds.split(",")
    unknown = set(kinds) - set(KINDS)
    if unknown:
        parser.error("unknown kinds: %s" % ", ".join(sorted(unknown)))
    dev = device.Device(wifi=True)
    try:
        dev.dismiss_greeting()
        assert request(dev.usb_http, "POST", "/api/access?mode=enabled").status == 200
        dev.wait(lambda: dev.answers(dev.wifi_http), "the Wi-Fi door", device.BOOT_S)
        watch = Watch(dev)
        time.sleep(1)
        start_heap = last_heap = free_heap(dev.usb_telnet)
        print("at rest: free heap %d bytes, resident %d KiB" % (start_heap, resident_kib(dev.process.pid)), flush=True)
        started = time.monotonic()
        next_report = started + 60
        rounds = 0
        while time.monotonic() - started < args.minutes * 60:
            one_round(dev, watch, kinds)
            rounds += 1
            if time.monotonic() >= next_report:
                next_report += 60
                time.sleep(1)
                heap = free_heap(dev.usb_telnet)
                print("minute %d: %d rounds, free heap %d bytes (%+d since the last minute, %+d since the start), "
                      "resident %d KiB, %d slow requests" %
                      (round((time.monotonic() - started) / 60), rounds, heap, heap - last_heap, heap - start_heap,
                       resident_kib(dev.process.pid), watch.slow), flush=True)
                last_heap = heap
        time.sleep(1)
        heap = free_heap(dev.usb_telnet)
        print("end: %d rounds in %.1f min, free heap %d bytes (%+d since the start), %d slow requests" %
              (rounds, (time.monotonic() - started) / 60, heap, heap - start_heap, watch.slow), flush=True)
    finally:
        dev.stop()


if __name__ == "__main__":
    main()
