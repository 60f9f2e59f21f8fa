#!/usr/bin/env python3
"""The firmware settings app as a user meets it: opened from the command
line ("loader open"), driven by its keys, each scene read back from both
decoded panels: the menu, the build's version, the update settings, and a
check on a device without a network, which is asked again a second apart
until it gives up with "Unable to check" and returns to the menu. Back on
the menu leaves the app for the settings menu. With the update directory
of scripts/local-servers offering the running version, the check ends on
"Up to date"; offering a newer one, on the dialog that offers it, and the app opened again starts on that dialog;
Cancel leads to the menu both times."""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from settings_apps import SettingsDevice  # noqa: E402
import device  # noqa: E402
from device import wait_for  # noqa: E402

LOCAL_SERVERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts/local-servers")

APP = "Firmware Settings"
FAILED_CHECK = "Failed to download directory file from"


class LocalServers:
    """scripts/local-servers on a free HTTPS port of loopback, stopped at
    the end."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="ovrelta_fw_servers_")
        self.out = open(os.path.join(self.dir, "servers.out"), "w+")
        self.process = subprocess.Popen([LOCAL_SERVERS, "--dir", self.dir, "--https-port", "0"],
                                        stdout=self.out, stderr=subprocess.STDOUT, start_new_session=True)
        if not wait_for(lambda: "ready" in self.text(), 30, self.process):
            self.stop()
            raise RuntimeError("the local servers did not start:\n" + self.text())
        self.port = int(re.search(r"https 127\.0\.0\.1:(\d+)", self.text()).group(1))

    def text(self):
        with open(self.out.name) as f:
            return f.read()

    def serve(self, rel, text):
        path = os.path.join(self.dir, "www", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def ca(self):
        with open(os.path.join(self.dir, "ca.pem")) as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(20)
        self.out.close()


class FirmwareSettings(unittest.TestCase):
    def test_menu_version_settings_and_a_check_without_network(self):
        d = SettingsDevice()
        self.addCleanup(d.stop)
        d.dismiss_greeting()
        d.open_app("firmware_settings", APP)
        d.show(front="Check for", back=["FIRMWARE", "Check for update", "Version info", "Settings"])

        # The build's version, on both panels.
        d.press_and_see("up", front="Version info")
        d.press_and_see("ok", front="Version:", back=["VERSION INFO", "Version:", "Branch:", "Commit hash:"])
        d.press_and_see("back", front="Check for", back=["FIRMWARE", "Check for update"])
        self.assertTrue(d.absent(back="VERSION INFO"))

        # Outside developer mode the settings hold only the switch.
        d.press("up")
        d.press_and_see("up", front="Settings")
        d.press_and_see("ok", back=["SETTINGS", "Auto-update"])
        self.assertTrue(d.absent(front="Channel", back="Channel"))
        d.press_and_see("back", front="Check for", back=["FIRMWARE", "Check for update"])

        # A check with no network to reach: retried after pauses, then the
        # failure for a moment, then the menu again.
        failures = d.console().count(FAILED_CHECK)
        d.press_and_see("ok", front="Checking...", back="Checking for update...")
        d.show(front="Unable to check", back=["Unable to check", "for update"], seconds=30)
        attempts = d.console().count(FAILED_CHECK) - failures
        self.assertGreaterEqual(attempts, 2)
        self.assertLessEqual(attempts, 12)
        d.show(front="Check for", back=["FIRMWARE", "Check for update"], seconds=10)

        # Back on the menu leaves the app for the settings menu.
        starts = d.console().count("Starting ")
        d.press("back")
        d.wait(lambda: d.console().count("Starting ") > starts, "the app after " + APP)
        d.wait(lambda: d.absent(front="Check for", back=["FIRMWARE", "Check for update"]),
               "the panels without " + APP)

    def test_up_to_date_then_an_update_offered_and_cancelled(self):
        servers = LocalServers()
        self.addCleanup(servers.stop)
        url = "https://updates.ovrelta.test:%d/ovrelta-firmware/" % servers.port

        def offer(version):
            servers.serve("ovrelta-firmware/directory.json", json.dumps({"channels": [{
                "id": "release", "versions": [{"version": version, "changelog": "Next", "files": [{
                    "target": "f7", "type": "update_signed_tgz", "url": url + "bundle.tgz",
                    "sha256": "0" * 64}]}]}]}))

        def prepare(card):
            ca = "apps_assets/shared/ca/cacert.pem"
            old = card.read(ca) if card.exists(ca) else ""
            card.write(ca, old + servers.ca())
            card.write("apps_data/updater/settings.json",
                       json.dumps({"version": 2, "values": {"check_url": url + "directory.json"}}))

        d = SettingsDevice(wifi=True, prepare=prepare)
        self.addCleanup(d.stop)
        d.dismiss_greeting()
        # The running firmware's version as the update check names it: its
        # version text, or the commit for a release name or none.
        firmware = device.request(d.usb_http, "GET", "/api/status/firmware", {"X-API-Sem-Ver": "27.5.0"}).json()
        version = firmware["version"]
        if not version or version.startswith("r"):
            version = firmware["commit_hash"].replace("-dirty", "")

        # The server offers the running version: up to date, then the menu.
        offer(version)
        d.open_app("firmware_settings", APP)
        d.show(front="Check for", back=["FIRMWARE", "Check for update"])
        d.press("ok")
        d.show(front="Up to date", back=["Firmware is up to date", "Current version"], seconds=30)
        d.show(front="Check for", back=["FIRMWARE", "Check for update"], seconds=10)

        # A newer one: the dialog that offers it. (The local check is over
        # before "Checking..." can be read.)
        offer("r9")
        d.press("ok")
        d.show(front=["Update", "Install"], back=["Update available", "r9", "Install", "Cancel"], seconds=30)
        # Cancel: the menu the check started from.
        d.press("up")
        d.press_and_see("ok", front="Check for", back=["FIRMWARE", "Check for update"])

        # Opened again, the app starts on the update found; Cancel there
        # leads to the menu and Back from it leaves the app.
        starts = d.console().count("Starting ")
        d.press("back")
        d.wait(lambda: d.console().count("Starting ") > starts, "the app after " + APP)
        time.sleep(0.5)
        d.open_app("firmware_settings", APP)
        d.show(back=["Update available", "r9"])
        d.press("up")
        d.press_and_see("ok", front="Check for", back=["FIRMWARE", "Check for update"])


if __name__ == "__main__":
    unittest.main()
