"""The small commands through the command line over the USB door of a
running device: a backup of the co-processor's user data that verifies and
restores, and a tar round trip that GNU tar reads."""

import io
import os
import re
import subprocess
import time
import unittest

import device
from device import PROMPT, wait_for


class SmallCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device()
        cls.shell = device.open_shell(cls.dev)

    @classmethod
    def tearDownClass(cls):
        cls.shell.close()
        cls.dev.stop()

    def run_command(self, line, marker, seconds=30.0):
        self.shell.data = b""
        self.shell.send(line + "\r\n")
        self.assertTrue(self.shell.read_until(marker, seconds), self.shell.data[-400:])
        self.assertTrue(self.shell.read_until(PROMPT, 5), self.shell.data[-400:])
        return self.shell.data

    def test_crypto_backup_round_trip(self):
        backup = "/bkp/crypto_backup.bin"
        area = os.path.join(self.dev.state, "coprocessor", "crypto_user_data.bin")
        self.run_command("sysctl debug 1", PROMPT)
        self.run_command("sysctl storage_bkp_unlock 1", b"Backup storage unlocked.")
        out = self.run_command("crypto_backup create", b"RET: ")
        self.assertIn(b"\033[32mData successfully created to /bkp/crypto_backup.bin\r\n\033[0mRET: 0\r\n", out)
        saved = self.dev.card.read_bytes(backup)
        with open(area, "rb") as f:
            self.assertEqual(f.read(), saved)
        self.assertEqual(len(saved), 20480)

        out = self.run_command("crypto_backup verify", b"RET: ")
        self.assertIn(b"Data verification successful to /bkp/crypto_backup.bin", out)
        out = self.run_command("crypto_backup restore", b"RET: ")
        self.assertIn(b"\rProgress: 100%, write: 20480 bytes\r\n", out)
        self.assertIn(b"RET: 0\r\n", out)
        with open(area, "rb") as f:
            self.assertEqual(f.read(), saved)
        out = self.run_command("crypto_backup remove Yes", b"RET: ")
        self.assertIn(b"RET: 0\r\n", out)
        self.assertFalse(self.dev.card.exists(backup))

    def test_device_info_holds_the_coprocessors_facts(self):
        # The co-processor sends its list after link-up: wait for the status
        out = b""
        for _ in range(100):
            out = self.run_command("device_info", b"sl_intercom_status")
            if re.search(rb"sl_intercom_status\s*: ok\r\n", out):
                break
            time.sleep(0.1)
        self.assertRegex(out, rb"\r\nu5_\w+\s*: ")
        self.assertRegex(out, rb"\r\nname\s*: ")
        self.assertRegex(out, rb"sl_nwp_firmware\s*: 1ab\.2\.11\.1\.4\.0\.0\r\n")
        self.assertRegex(out, rb"sl_intercom_status\s*: ok\r\n")
        # The log dump keeps the same facts, in the same order.
        self.assertIn(b"Log successfully saved to /ext/log.txt.", self.run_command("log_dump", b"saved"))
        with io.BytesIO(self.dev.card.read_bytes("log.txt")) as f:
            dumped = f.read().split(b"\r\n[------ STM32U5 ------]")[0]
        shown = [re.sub(rb"\s*: ", b": ", line, count=1) for line in out.split(b"\r\n") if re.match(rb"\w+\s*: ", line)]
        self.assertEqual(dumped.split(b"\r\n")[1:-1], shown)
        self.assertIn(b"\r\nsl_nwp_firmware: 1ab.2.11.1.4.0.0\r\n", dumped)

    def test_a_client_that_leaves_is_no_error(self):
        leaving = device.open_shell(self.dev)
        leaving.send("help\r\n")
        leaving.read_until(PROMPT, 5)
        leaving.close()
        # What the shell prints after the client left finds no connection:
        # a normal end, logged at no error level.
        errors = lambda: "[E][CliSocketClient]" in self.dev.console()
        self.assertFalse(wait_for(errors, 3.0), self.dev.console()[-2000:])

    def test_tar_round_trip_with_gnu_tar(self):
        self.dev.live_write("tar_src/a.txt", "alpha\n")
        self.dev.live_write("tar_src/sub/b.txt", "beta\n" * 300)
        out = self.run_command("tar c /ext/src.tar /ext/tar_src", b"RET: ")
        self.assertIn(b"RET: 0\r\n", out)
        listing = subprocess.run(["tar", "-tf", "-"], input=self.dev.card.read_bytes("src.tar"), capture_output=True,
                                 check=True).stdout
        self.assertEqual(sorted(listing.decode().split()), ["a.txt", "sub/", "sub/b.txt"])

        out = self.run_command("tar x /ext/src.tar /ext/unpacked/here", b"RET: ")
        self.assertTrue(re.search(rb"Decompression \033\[32msuccess\033\[0m in \d+ ms \r\nRET: 0\r\n", out), out)
        with io.StringIO(self.dev.card.read("unpacked/here/sub/b.txt")) as f:
            self.assertEqual(f.read(), "beta\n" * 300)

        out = self.run_command("tar c /tmp/x.tar /ext/tar_src", b"RET: ")
        self.assertIn(b"Example: tar c /ext/backup.tar /ext/mydir\r\nRET: 1\r\n", out)


if __name__ == "__main__":
    unittest.main()
