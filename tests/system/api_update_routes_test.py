"""The update routes under /api/update and the update screens, as a user's
computer and the user see them: bundles of the next release made with the
build's bundle tool, uploaded with curl through the USB door or offered by
the local HTTPS server of scripts/local-servers, the device rebooting into
what it installed, the power pulled through the control socket, and both
panels compared with small expected pictures while the screens show.

    api_update_routes_test.py CASE      (Routes, Upload, PowerPull, Directory)

Run with VEXA_FRAMES_UPDATE=1 to write the pictures seen instead."""
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import device  # noqa: E402
from device import error_body, request, wait_for  # noqa: E402
import vexa_panels  # noqa: E402
from vexa_panels import UPDATE  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.dirname(os.path.abspath(device.OVRELTA))
OVRELTA_NEXT = os.environ.get("OVRELTA_NEXT", os.path.join(BUILD, "ovrelta_next"))
UPDATE_STAGE = os.environ.get("UPDATE_STAGE", os.path.join(BUILD, "ovrelta-update-stage"))
UPDATE_BUNDLE = os.environ.get("UPDATE_BUNDLE", os.path.join(BUILD, "update_bundle"))
LOCAL_SERVERS = os.path.join(SOURCE, "scripts", "local-servers")
FRAMES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "update_frames")

V = {"X-API-Sem-Ver": "27.5.0"}
BUNDLE_LIMIT = 104857600
# The spinners turn: their squares are free on each panel.
FRONT_SPINNER = (0, 2, 9, 13)
BACK_SPINNER = (60, 10, 100, 40)


class Screen(vexa_panels.Scene):
    """An expected pair of pictures of the update screens."""

    def paths(self):
        return (os.path.join(FRAMES_DIR, self.name + "-front.png"), os.path.join(FRAMES_DIR, self.name + "-back.png"))

    def save(self, panels):
        os.makedirs(FRAMES_DIR, exist_ok=True)
        front_path, back_path = self.paths()
        vexa_panels.write_png(front_path, panels.front, True)
        vexa_panels.write_png(back_path, panels.back, False)


# The download's percentage and bar move; its titles and hint do not.
DOWNLOADING = Screen("downloading", [(44, 0, 71, 9), (0, 10, 71, 15)], [(128, 20, 159, 36), (0, 38, 159, 48)])
PREPARING = Screen("preparing", [FRONT_SPINNER], [BACK_SPINNER])
UNPACK_FAILED = Screen("unpack_failed")


def git_hash():
    return subprocess.run(["git", "-C", SOURCE, "rev-parse", "--short=8", "HEAD"], capture_output=True,
                          text=True).stdout.strip()


def make_bundle(path, fmt="tar"):
    """The next release as a bundle; its SHA-256."""
    out = subprocess.run([UPDATE_BUNDLE, "--firmware", OVRELTA_NEXT, "--stage", UPDATE_STAGE, "--output", path,
                          "--format", fmt, "--strip", "--m4-version", git_hash()],
                         capture_output=True, text=True, check=True).stdout
    return out.strip().splitlines()[-1]


class UpdateDevice(device.Device):
    def __init__(self, **kwargs):
        super().__init__(lux=300, start=False, **kwargs)

    def start(self):
        super().start()
        # An update is refused below 40 % battery: a charged one, once the
        # device has read it
        assert self.control("battery 4100") == "ok"
        self.wait(lambda: self.update_status().get("install", {}).get("is_allowed"), "the battery allowing updates",
                  30)

    def update_status(self):
        """The update state, or {} while the updater has not started or the
        device does not answer."""
        try:
            reply = request(self.usb_http, "GET", "/api/update/status", V)
        except OSError:
            return {}  # between two runs of the firmware
        return reply.json() if reply.status == 200 else {}

    def version(self):
        reply = request(self.usb_http, "GET", "/api/status/firmware", V)
        assert reply.status == 200, reply
        return reply.json()["version"]

    def back_up(self, after, seconds=90):
        """Until the firmware has started anew after the console's `after`
        characters and answers over the USB door."""
        self.wait(lambda: "Startup complete" in self.console()[after:] and self.answers(self.usb_http),
                  "the device back", seconds)
        # Until the power service's first reading the battery counts as too
        # low for an update
        self.wait(lambda: self.update_status().get("install", {}).get("is_allowed"), "the battery allowing updates",
                  30)

    def upload(self, path, extra=()):
        """curl's upload of a file to /api/update: (status, body)."""
        result = subprocess.run(["curl", "-sS", "-m", "240", "-o", "-", "-w", "\n%{http_code}", "-H",
                                 "X-API-Sem-Ver: 27.5.0", "--data-binary", "@" + path] + list(extra) +
                                ["http://127.0.0.1:%d/api/update" % self.usb_http], capture_output=True, text=True)
        body, _, code = result.stdout.rpartition("\n")
        return int(code or 0), body

    def see(self, screen, seconds=30, ready=None):
        """Until both panels show the screen (in update mode: writes what
        shows a moment after `ready` holds)."""
        if UPDATE:
            if ready:
                self.wait(ready, "the moment of " + screen.name, seconds)
            time.sleep(0.5)
            panels = self.wait(self.panels, "the panels")
            screen.save(panels)
            return
        last = {}

        def check():
            panels = self.panels()
            if panels is None:
                return False
            last["difference"] = screen.difference(panels)
            return screen.matches(panels)

        self.wait(check, "the %s screen (last difference %r)" % (screen.name, last.get("difference")), seconds)

    def part_file(self):
        return "update/bundle.tar.part"

    def stored_bundle(self):
        """The stored bundle's digest, or False without one."""
        return self.card.exists("update/bundle.tar") and hashlib.sha256(
            self.card.read_bytes("update/bundle.tar")).hexdigest()


class StalledUpload:
    """An upload that announces `length` bytes, sends `sent` of them and
    waits; its reply once the device answers."""

    def __init__(self, port, length, sent=b""):
        # Half a bundle takes a while through the door of a sanitizer build
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        head = "POST /api/update HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % length
        self.sock.sendall(head.encode() + sent)

    def send(self, data):
        self.sock.sendall(data)

    def reply(self):
        data = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        except (ConnectionResetError, socket.timeout):
            pass
        self.sock.close()
        head, _, body = data.partition(b"\r\n\r\n")
        status = int(head.split(b" ")[1]) if head else 0
        return status, body


class Routes(unittest.TestCase):
    """Every route's rules and errors on one device through the USB door."""

    @classmethod
    def setUpClass(cls):
        cls.d = UpdateDevice()
        cls.d.start()

    @classmethod
    def tearDownClass(cls):
        cls.d.stop()

    def test_preflights_wrong_methods_and_version_header_follow_the_other_families(self):
        port = self.d.usb_http
        routes = [("update/check", "POST"), ("update/status", "GET"), ("update/changelog", "GET"),
                  ("update/install", "POST"), ("update/abort_download", "POST"),
                  ("update/autoupdate", "GET, POST"), ("update", "POST")]
        for route, allowed in routes:
            with self.subTest(route=route):
                preflight = request(port, "OPTIONS", "/api/" + route)
                self.assertEqual(preflight.status, 200)
                self.assertEqual(preflight.headers.get("access-control-allow-methods"), allowed)
                wrong = "DELETE" if route != "update" else "GET"
                refused = request(port, wrong, "/api/" + route, V)
                self.assertEqual(refused.status, 405, refused)
                self.assertEqual(refused.headers.get("allow"), allowed)
                old = request(port, "GET" if "GET" in allowed else "POST", "/api/" + route,
                              {"X-API-Sem-Ver": "26.0.0"})
                self.assertEqual((old.status, old.body), (405, error_body("Incompatible API version")))
        self.assertEqual(request(port, "GET", "/api/update/nothing", V).status, 400)

    def test_status_changelog_and_install_without_an_offer(self):
        port = self.d.usb_http
        status = request(port, "GET", "/api/update/status", V)
        self.assertEqual(status.status, 200)
        body = status.json()
        self.assertTrue(body["install"]["is_allowed"])
        self.assertEqual(set(body["install"]["download"]), {"speed_bytes_per_sec", "received_bytes", "total_bytes"})
        self.assertEqual(body["check"], {"available_version": "", "event": "none", "status": "none"})
        cases = [
            ("GET", "/api/update/changelog", 400, {"error": "Version parameter missing"}),
            ("GET", "/api/update/changelog?version=next", 400, {"error": "Changelog not available"}),
            ("POST", "/api/update/install", 400, {"error": "Version parameter missing",
                                                 "error_code": "version_missing"}),
            ("POST", "/api/update/install?version=next", 400, {"error": "Update not available",
                                                              "error_code": "not_available"}),
            # Given, but longer than the 63 characters a version holds
            ("GET", "/api/update/changelog?version=" + "1" * 64, 400, {"error": "Version parameter too long"}),
            ("POST", "/api/update/install?version=" + "%31" * 64, 400, {"error": "Version parameter too long",
                                                                         "error_code": "version_too_long"}),
            ("GET", "/api/update/changelog?version=" + "%31" * 63, 400, {"error": "Changelog not available"}),
            ("POST", "/api/update/abort_download", 200, {"result": "OK"}),
        ]
        for method, path, code, expected in cases:
            with self.subTest(path=path):
                reply = request(port, method, path, V)
                self.assertEqual((reply.status, reply.json()), (code, expected))

    def test_autoupdate_window_changes_only_with_valid_values(self):
        port = self.d.usb_http

        def window():
            reply = request(port, "GET", "/api/update/autoupdate", V)
            self.assertEqual(reply.status, 200)
            return reply.json()

        self.assertEqual(window(), {"is_enabled": True, "interval_start": "02:00", "interval_end": "05:00"})
        for body in ['{"interval_start":"24:00"}', '{"interval_end":"1:60"}', '{"interval_start":"1-2"}',
                     '{"interval_start":""}', '{"interval_start":7}', '{"is_enabled":"no"}', 'not json',
                     '{"is_enabled":false,"interval_end":"25:1"}']:
            with self.subTest(body=body):
                reply = request(port, "POST", "/api/update/autoupdate", V, body)
                self.assertEqual((reply.status, reply.body), (400, error_body("Bad Request")))
        self.assertEqual(window()["is_enabled"], True)
        ok = request(port, "POST", "/api/update/autoupdate", V, '{"is_enabled":false}')
        self.assertEqual(ok.status, 200)
        self.assertEqual(window(), {"is_enabled": False, "interval_start": "02:00", "interval_end": "05:00"})
        ok = request(port, "POST", "/api/update/autoupdate", V, '{"interval_start":"23:5","interval_end":"0:30"}')
        self.assertEqual(ok.status, 200)
        self.assertEqual(window(), {"is_enabled": False, "interval_start": "23:05", "interval_end": "00:30"})

    def test_uploads_refused_before_they_are_stored(self):
        port = self.d.usb_http
        stored = self.d.stored_bundle()
        empty = request(port, "POST", "/api/update", {"Content-Length": "0"}, check_closed=True)
        self.assertEqual((empty.status, empty.body, empty.closed), (400, error_body("Bad Request"), True))
        # One byte over the limit is refused at the header, before any body
        big = StalledUpload(port, BUNDLE_LIMIT + 1)
        self.assertEqual(big.reply(), (413, error_body("Payload Too Large")))
        # More bytes than announced
        over = StalledUpload(port, 10, b"x" * 20)
        self.assertEqual(over.reply()[0], 413)
        self.assertFalse(self.d.card.exists(self.d.part_file()))
        self.assertEqual(self.d.stored_bundle(), stored)

    def test_a_stalled_upload_at_the_limit_ends_in_408_and_leaves_no_file(self):
        port = self.d.usb_http
        stored = self.d.stored_bundle()
        # Exactly the limit is taken: the body starts arriving
        stalled = StalledUpload(port, BUNDLE_LIMIT, b"y" * 4096)
        self.d.wait(lambda: self.d.card.exists(self.d.part_file()), "the temporary bundle")
        # A second upload meanwhile is refused and writes nothing
        second = request(port, "POST", "/api/update", V, b"z" * 100)
        self.assertEqual((second.status, second.body),
                         (409, error_body("Update not allowed: Operation already in progress")))
        started = time.monotonic()
        self.assertEqual(stalled.reply(), (408, error_body("Upload timeout")))
        self.assertGreater(time.monotonic() - started, 3.5)
        self.d.wait(lambda: not self.d.card.exists(self.d.part_file()), "the temporary bundle gone")
        self.assertEqual(self.d.stored_bundle(), stored)
        # The session went with it: the next upload is taken
        again = request(port, "POST", "/api/update", V, b"not a tar at all" * 8)
        self.assertEqual(again.status, 400)

    def test_garbage_fails_its_unpack_on_the_screens_and_in_the_reply(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        garbage = os.path.join(scratch, "garbage.tar")
        with open(garbage, "wb") as f:
            f.write(b"garbage!" * 8192)
        code, body = self.d.upload(garbage)
        self.assertEqual((code, json.loads(body)),
                         (400, {"error": "Update bundle unpack failed: Failed to unpack tar file"}))
        self.d.see(UNPACK_FAILED, 5)
        # The failure screen closes by itself after 4 s
        self.d.wait(lambda: not (self.d.panels() and UNPACK_FAILED.matches(self.d.panels())), "the screens closed", 10)
        status = request(self.d.usb_http, "GET", "/api/update/status", V).json()["install"]
        self.assertEqual((status["action"], status["status"]), ("unpack", "unpack_archive_unpack_failure"))


class Upload(unittest.TestCase):
    def test_a_bundle_uploaded_with_curl_is_installed_and_booted(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        bundle = os.path.join(scratch, "bundle.tar")
        make_bundle(bundle)
        d = UpdateDevice()
        self.addCleanup(d.stop)
        d.start()
        old = d.version()
        before = len(d.console())
        result = {}
        worker = threading.Thread(target=lambda: result.update(reply=d.upload(bundle)))
        worker.start()
        # Unpacking takes a while: the screens show it
        # The whole bundle arrives first, which takes long in a sanitizer build
        d.see(PREPARING, 200, lambda: "Processing update package" in d.console()[before:])
        worker.join(250)
        code, body = result["reply"]
        self.assertEqual((code, json.loads(body)),
                         (200, {"result": "OK", "message": "Update accepted. System will reboot."}))
        d.back_up(before)
        new = d.version()
        self.assertNotEqual(new, old)
        self.assertIn("Firmware version:\t" + new, d.console()[before:])


class PowerPull(unittest.TestCase):
    def test_power_pulled_mid_upload_and_mid_install_leaves_a_firmware_that_boots(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        bundle = os.path.join(scratch, "bundle.tar")
        make_bundle(bundle)
        with open(bundle, "rb") as f:
            data = f.read()
        d = UpdateDevice()
        self.addCleanup(d.stop)
        d.start()
        old = d.version()

        # Mid-upload: half of the bundle is in
        upload = StalledUpload(d.usb_http, len(data), data[:len(data) // 2])
        d.wait(lambda: d.card.exists(d.part_file()), "the temporary bundle")
        before = len(d.console())
        self.assertEqual(d.control("power cycle"), "ok")
        upload.reply()
        d.back_up(before)
        self.assertEqual(d.version(), old)

        # Mid-install: the whole bundle is in and being unpacked or prepared
        before = len(d.console())
        complete = "File upload complete. Processing update package."
        seen = d.console().count(complete)
        upload = StalledUpload(d.usb_http, len(data), data)
        d.wait_log(complete, seen + 1, 60)
        self.assertEqual(d.control("power cycle"), "ok")
        upload.reply()
        d.back_up(before)
        middle = d.version()
        # Whichever it is, it is whole: it answers, and a full install of the
        # same bundle still works and brings the new one
        after = len(d.console())
        code, _ = d.upload(bundle)
        self.assertEqual(code, 200)
        d.back_up(after)
        new = d.version()
        self.assertNotEqual(new, old)
        self.assertIn(middle, (old, new))


class Directory(unittest.TestCase):
    """The check, the changelog and the install from the local HTTPS server."""

    def test_the_offered_version_is_checked_shown_installed_and_booted(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        servers_dir = os.path.join(scratch, "servers")
        out = open(os.path.join(scratch, "servers.out"), "w")
        servers = subprocess.Popen([LOCAL_SERVERS, "--dir", servers_dir, "--https-port", "0"], stdout=out,
                                   stderr=subprocess.STDOUT, cwd=SOURCE)

        def stop_servers():
            servers.terminate()
            servers.wait(20)
            out.close()

        self.addCleanup(stop_servers)
        def text():
            with open(os.path.join(scratch, "servers.out")) as f:
                return f.read()

        self.assertTrue(wait_for(lambda: "ready" in text(), 30), text())
        port = int(text().split("https 127.0.0.1:")[1].split()[0])
        www = os.path.join(servers_dir, "www", "ovrelta-firmware")
        os.makedirs(www, exist_ok=True)
        sha = make_bundle(os.path.join(www, "bundle.tgz"), "tgz")
        url = "https://updates.ovrelta.test:%d/ovrelta-firmware/" % port
        with open(os.path.join(www, "directory.json"), "w") as f:
            json.dump({"channels": [{"id": "release", "versions": [{
                "version": "next", "changelog": "Faster timers",
                "files": [{"target": "f7", "type": "update_signed_tgz", "url": url + "bundle.tgz",
                           "sha256": sha}]}]}]}, f)

        # The bundle crosses the co-processor's link at the wire's own rate,
        # as on the device: unpaced, the download is over before the
        # downloading screen can be seen
        d = UpdateDevice(args=["--pace-usart1"])
        self.addCleanup(d.stop)
        d.start()
        # The device's settings point at this server; it trusts the test CA
        self.assertEqual(request(d.usb_http, "POST", "/api/update/autoupdate", V, '{"is_enabled":false}').status,
                         200)
        d.kill()
        settings_path = "apps_data/updater/settings.json"
        settings = json.loads(d.card.read(settings_path))
        settings["values"]["check_url"] = url + "directory.json"
        d.card.write(settings_path, json.dumps(settings))
        with open(os.path.join(servers_dir, "ca.pem")) as f:
            ca = f.read()
        cacert = "apps_assets/shared/ca/cacert.pem"
        d.card.write(cacert, d.card.read(cacert) + ca)
        d.card.write("apps_data/wifi/settings.json", json.dumps(device.WIFI_SETTINGS))
        d.start()
        d.wait(lambda: d.answers(d.wifi_http), "the Wi-Fi link", 60)
        old = d.version()

        port = d.usb_http
        self.assertEqual(request(port, "POST", "/api/update/check", V).status, 200)
        check = d.wait(lambda: (lambda c: c if c["event"] == "stop" else None)(
            request(port, "GET", "/api/update/status", V).json()["check"]), "the check's end", 60)
        self.assertEqual(check, {"available_version": "next", "event": "stop", "status": "available"})
        reply = request(port, "GET", "/api/update/changelog?version=next", V)
        self.assertEqual((reply.status, reply.json()), (200, {"changelog": "Faster timers"}))
        reply = request(port, "GET", "/api/update/changelog?version=other", V)
        self.assertEqual((reply.status, reply.json()), (400, {"error": "Version mismatch"}))
        reply = request(port, "POST", "/api/update/install?version=other", V)
        self.assertEqual(reply.json()["error_code"], "version_mismatch")

        before = len(d.console())
        reply = request(port, "POST", "/api/update/install?version=next", V)
        self.assertEqual((reply.status, reply.json()), (200, {"result": "OK"}))
        again = request(port, "POST", "/api/update/install?version=next", V)
        self.assertEqual((again.status, again.json()["error_code"]), (409, "in_progress"))
        d.see(DOWNLOADING, 30, lambda: d.update_status().get("install", {}).get("event") == "action_progress")
        d.back_up(before, 120)
        self.assertNotEqual(d.version(), old)


if __name__ == "__main__":
    unittest.main()
