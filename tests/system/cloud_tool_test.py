"""The local cloud (tools/cloud) against a real Mosquitto and a device on
the Wi-Fi door: a link by the PIN it hands out, then a timer set, paused and
stopped from it, as the README walks a user through."""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import device  # noqa: E402
from api_account_link_test import MOSQUITTO, Broker  # noqa: E402
from device import request, wait_for  # noqa: E402

CLOUD = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "cloud", "ovrelta_cloud.py")


@unittest.skipUnless(shutil.which("mosquitto_sub") and os.path.exists(MOSQUITTO), "Mosquitto is not installed")
class LocalCloud(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.broker = Broker()
        cls.dir = tempfile.mkdtemp(prefix="ovrelta_cloud_")
        cls.lines = []
        cls.serve = subprocess.Popen([sys.executable, CLOUD, "--port", str(cls.broker.port), "--dir", cls.dir, "serve"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=lambda: cls.lines.extend(cls.serve.stdout), daemon=True).start()
        cls.dev = device.Device(wifi=True)
        cls.usb = cls.dev.usb_http

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()
        cls.serve.terminate()
        cls.serve.wait(10)
        cls.broker.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def cloud(self, *args):
        return subprocess.run([sys.executable, CLOUD, "--port", str(self.broker.port), "--dir", self.dir] + list(args),
                              capture_output=True, text=True, timeout=30)

    def timer(self):
        return request(self.usb, "GET", "/api/vexa/snapshot").json()

    def test_link_by_the_clouds_pin_then_a_timer_from_the_cloud(self):
        backend = {"server_url": "mqtt://host.test:%d" % self.broker.port, "client_cert_type": "none",
                   "ignore_server_cert": True}
        self.assertEqual(request(self.usb, "PUT", "/api/account/backend", body=json.dumps(backend)).status, 200)
        self.assertTrue(wait_for(lambda: request(self.usb, "GET", "/api/account/status").json() ==
                                 {"status": "connected"}, 30))
        # Nothing to confirm or to set before a device asks
        self.assertIn("no device waits for PIN 1234", self.cloud("confirm", "1234").stderr)
        self.assertIn("no linked device yet", self.cloud("timer", "start", "25").stderr)

        r = request(self.usb, "POST", "/api/account/link", timeout=15)
        self.assertEqual(r.status, 200, (r, self.lines, self.broker.log()[-2000:]))
        pin = r.json()["code"]
        self.assertRegex(pin, r"^\d{4}$")
        told = wait_for(lambda: [line for line in self.lines if "PIN %s" % pin in line], 5)
        self.assertTrue(told, self.lines)

        # The owner confirms it with the line the cloud printed
        connections = self.broker.device_connections()
        line = shlex.split(told[0].split("confirms it with: ", 1)[1].rstrip(")\n"))
        self.assertEqual(line[-2:], ["confirm", pin])
        done = subprocess.run([sys.executable] + line + ["--email", "ada@example.test"], capture_output=True,
                              text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(wait_for(lambda: request(self.usb, "GET", "/api/account/info").json().get("email") ==
                                 "ada@example.test", 20), request(self.usb, "GET", "/api/account/info").body)
        # A PIN serves once
        self.assertIn("no device waits", self.cloud("confirm", pin).stderr)
        # The device's next session is the linked one, subscribed to its timer
        self.assertTrue(wait_for(lambda: self.broker.device_connections() > connections, 20))
        self.assertTrue(wait_for(lambda: request(self.usb, "GET", "/api/account/status").json() ==
                                 {"status": "connected"}, 20))

        def started():
            self.cloud("timer", "start", "25")
            body = self.timer()["snapshot"]
            return body if body.get("type") == "SIMPLE" and body.get("card_id").endswith("c10d") else None
        # Resent until the device's subscription has taken it
        body = wait_for(started, 20, step=1.0)
        # A pause works from the cloud's latest timer, the device's own: the
        # device's first one of the session (not started) may still have
        # been on its way, so the pause waits until the cloud has the
        # running timer back.
        self.assertTrue(wait_for(lambda: any("timer: simple running" in line for line in self.lines), 15), self.lines)
        self.assertTrue(body, self.timer())
        self.assertFalse(body["is_paused"])
        self.assertLessEqual(body["time_left_ms"], 25 * 60000)

        done = self.cloud("timer", "pause")
        self.assertEqual(done.returncode, 0, done.stderr)
        paused = wait_for(lambda: self.timer()["snapshot"] if self.timer()["snapshot"].get("is_paused") else None, 15)
        self.assertTrue(paused, self.timer())
        self.assertLess(paused["time_left_ms"], 25 * 60000)
        self.assertGreater(paused["time_left_ms"], 20 * 60000)

        self.assertEqual(self.cloud("timer", "stop").returncode, 0)
        self.assertTrue(wait_for(lambda: self.timer()["snapshot"]["type"] == "NOT_STARTED", 15), self.timer())


if __name__ == "__main__":
    unittest.main()
