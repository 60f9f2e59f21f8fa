#!/usr/bin/env python3
"""Fault trials and connection churn against build/ovrelta (or $OVRELTA),
through its doors. Figures, not a test.

Fault trials: a file on the card is replaced through storage/write over the
USB door while the process is killed at a time spread around the end of the
upload (from 0.7 to 1.3 times what a whole replace takes); after the next start the file is read back through the door.
Each trial counts as survived (the old or the new file, whole), damaged
(anything else) or lost (no file).

Churn: a new connection for every GET /api/version, on the USB and Wi-Fi
doors in turn, for --seconds; printed are the requests, the refusals (508)
and failures, and the free heap ("free" on the command line) and the
process's open descriptors at rest before, right after and a second after.

    benchmarks/web_faults.py [--trials N] [--seconds N] [--size BYTES]
"""
import argparse
import os
import random
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/system"))
import device  # noqa: E402
from device import free_heap, request, wait_for  # noqa: E402

API = {"X-API-Sem-Ver": "27.5.0"}


def upload_raw(port, path, body):
    head = ("POST /api/storage/write?path=%s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
            % (path, len(body))).encode()
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(head)
    return s


def fault_trials(trials, size):
    dev = device.Device()
    counts = {"survived": 0, "damaged": 0, "lost": 0}
    old, new = b"o" * size, b"n" * size
    try:
        # Kills are spread around the end of a whole replace: the last of the
        # body, the commit and the reply
        assert request(dev.usb_http, "POST", "/api/storage/write?path=/ext/doc.bin", API, old).status == 200
        started = time.monotonic()
        assert request(dev.usb_http, "POST", "/api/storage/write?path=/ext/doc.bin", API, new,
                       timeout=60).status == 200
        whole = time.monotonic() - started
        print("a whole replace of %d bytes takes %.0f ms" % (size, whole * 1000))
        for trial in range(trials):
            assert request(dev.usb_http, "POST", "/api/storage/write?path=/ext/doc.bin", API, old).status == 200
            s = upload_raw(dev.usb_http, "/ext/doc.bin", new)
            delay = random.uniform(whole * 0.7, whole * 1.3)
            try:
                s.sendall(new)
            except OSError:
                pass
            time.sleep(delay)
            dev.kill()
            s.close()
            dev.start()
            r = request(dev.usb_http, "GET", "/api/storage/read?path=/ext/doc.bin", API, timeout=30)
            if r.status != 200:
                counts["lost"] += 1
            elif r.body in (old, new):
                counts["survived"] += 1
            else:
                counts["damaged"] += 1
            print("trial %d: kill %.0f ms after the body was sent, %s" %
                  (trial + 1, delay * 1000, "lost" if r.status != 200 else
                   "old" if r.body == old else "new" if r.body == new else "damaged (%d bytes)" % len(r.body)))
    finally:
        dev.stop()
    print("trials %d, survived %d, damaged %d, lost %d" % (trials, counts["survived"], counts["damaged"],
                                                           counts["lost"]))


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def churn(seconds):
    dev = device.Device(wifi=True)
    try:
        time.sleep(2)
        rest = (free_heap(dev.usb_telnet), descriptors(dev.process.pid))
        print("at rest: free heap %d bytes, %d descriptors" % rest)
        for name, port in [("usb", dev.usb_http), ("wifi", dev.wifi_http)]:
            done = refused = failed = 0
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                try:
                    status = request(port, "GET", "/api/version", API, timeout=5).status
                    done += status == 200
                    refused += status == 508
                except OSError:
                    failed += 1
            after = (free_heap(dev.usb_telnet), descriptors(dev.process.pid))
            time.sleep(1)
            later = (free_heap(dev.usb_telnet), descriptors(dev.process.pid))
            resets = dev.console().count("Boot mode ") - 1
            print("%s: %d requests in %d s, %d refused (508), %d failed; free heap %d then %d a second later "
                  "(%+d from rest), descriptors %d then %d; %d resets so far" %
                  (name, done, seconds, refused, failed, after[0], later[0], later[0] - rest[0], after[1], later[1],
                   resets))
            # The next door starts from rest again
            wait_for(lambda: free_heap(dev.usb_telnet) >= rest[0] - 1000000, 30)
    finally:
        dev.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trials", type=int, default=16)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--size", type=int, default=1500000)
    args = parser.parse_args()
    fault_trials(args.trials, args.size)
    churn(args.seconds)


if __name__ == "__main__":
    main()
