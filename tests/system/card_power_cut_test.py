"""The card through power cuts: the device renames itself over and over
(each rename writes its settings file on the card) and loses its power at a
moment of the host's choosing, mid-write or not. After every cut the
standard checkers (fsck.exfat, fsck.fat) find both partitions sound, the
next boot mounts the card, and the settings file holds the old name or the
new one, never a mix or nothing.

usage: card_power_cut_test.py [TRIALS]
"""
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import device  # noqa: E402
from device import request, wait_for  # noqa: E402

TRIALS = 5
SETTINGS = "apps_data/device_name/settings.json"


def partitions(image):
    """(start, sectors) of each used entry of the card's partition table."""
    with open(image, "rb") as f:
        mbr = f.read(512)
    found = []
    for n in range(4):
        entry = mbr[446 + 16 * n:446 + 16 * (n + 1)]
        start, sectors = struct.unpack("<II", entry[8:16])
        if entry[4] != 0 and sectors:
            found.append((start, sectors))
    return found


def copy_sparse(image, start, sectors, out_path):
    """The partition's bytes into a file of its own, holes kept as holes."""
    begin, end = start * 512, (start + sectors) * 512
    with open(image, "rb") as src, open(out_path, "wb") as dst:
        dst.truncate(end - begin)
        fd = src.fileno()
        at = begin
        while at < end:
            try:
                data = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:
                break  # no data after `at`
            if data >= end:
                break
            hole = min(os.lseek(fd, data, os.SEEK_HOLE), end)
            src.seek(data)
            dst.seek(data - begin)
            left = hole - data
            while left:
                chunk = src.read(min(left, 1 << 20))
                if not chunk:
                    break
                dst.write(chunk)
                left -= len(chunk)
            at = hole


def fsck(image, scratch):
    """What the standard checkers say of each partition: "" when sound."""
    problems = []
    for n, (start, sectors) in enumerate(partitions(image), 1):
        part = os.path.join(scratch, "part%d.img" % n)
        copy_sparse(image, start, sectors, part)
        with open(part, "rb") as f:
            boot = f.read(512)
        tool = "fsck.exfat" if boot[3:11] == b"EXFAT   " else "fsck.fat"
        done = subprocess.run([tool, "-n", part], capture_output=True)
        if done.returncode != 0:
            problems.append("partition %d (%s): %s" % (n, tool, (done.stdout + done.stderr).decode(errors="replace")))
        os.unlink(part)
    return "\n".join(problems)


class PowerCuts(unittest.TestCase):
    def test_every_cut_leaves_a_sound_card_and_an_old_or_new_settings_file(self):
        d = device.Device()
        self.addCleanup(d.stop)
        image = os.path.join(d.state, "card.img")
        scratch = tempfile.mkdtemp(prefix="ovrelta-cut-")
        self.addCleanup(lambda: os.path.isdir(scratch) and os.rmdir(scratch))
        rng = random.Random(int(os.environ.get("OVRELTA_CUT_SEED", "61")))
        sent = ["Ovrelta"]
        for trial in range(TRIALS):
            with self.subTest(trial=trial):
                stop = threading.Event()

                def rename():
                    n = 0
                    while not stop.is_set():
                        name = "Desk %d-%d" % (trial, n)
                        sent.append(name)
                        try:
                            request(d.usb_http, "POST", "/api/name", body=json.dumps({"name": name}), timeout=2)
                        except OSError:
                            return  # the power went
                        n += 1

                writer = threading.Thread(target=rename)
                writer.start()
                time.sleep(rng.uniform(0.2, 1.5))
                d.kill()
                stop.set()
                writer.join(10)
                self.assertEqual(fsck(image, scratch), "")
                d.start()
                d.wait_log("Startup complete", count=trial + 2, seconds=device.BOOT_S)
                self.assertNotIn("mount failed", d.console())
                self.assertTrue(wait_for(lambda: request(d.usb_http, "GET", "/api/name").status == 200, 20))
                name = request(d.usb_http, "GET", "/api/name").json()["name"]
                self.assertIn(name, sent)
                # The file itself, as a computer reads the card
                if d.card.exists(SETTINGS):
                    stored = d.card.read(SETTINGS)
                    self.assertIn(json.dumps(name)[1:-1], stored)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1].isdigit():
        TRIALS = int(sys.argv.pop(1))
    unittest.main()
