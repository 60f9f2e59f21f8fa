"""Account linking through the API with a real broker: the test starts
Mosquitto on loopback, points the device's cloud link at it through the
backend route, and plays the cloud's side of the PIN exchange with
mosquitto_sub and mosquitto_pub."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import device  # noqa: E402
from device import request, wait_for  # noqa: E402

MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"


class Broker:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="ovrelta_broker_")
        self.port = device.free_port()
        conf = os.path.join(self.dir, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("persistence false\nlog_dest file %s/mosquitto.log\nlog_type all\nlistener %d 127.0.0.1\nallow_anonymous true\n" % (self.dir, self.port))
            if os.getuid() == 0:
                f.write("user root\n")
        self.process = subprocess.Popen([MOSQUITTO, "-c", conf], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def log(self):
        try:
            with open(os.path.join(self.dir, "mosquitto.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def published_topics(self, pattern):
        """The topics clients published to that match `pattern`, from the
        broker's own log."""
        return re.findall(r"Received PUBLISH from \S+ \([^)]*, '(" + pattern + r")'", self.log())

    def device_connections(self):
        return self.log().count(" as ovrelta-")

    def publish(self, topic, payload):
        subprocess.run(["mosquitto_pub", "-V", "mqttv5", "-h", "127.0.0.1", "-p", str(self.port), "-q", "1", "-t", topic,
                        "-m", payload], check=True, timeout=10)

    def stop(self):
        self.process.kill()
        self.process.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


@unittest.skipUnless(shutil.which("mosquitto_sub") and os.path.exists(MOSQUITTO), "Mosquitto is not installed")
class AccountLink(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.broker = Broker()
        cls.dev = device.Device(wifi=True)
        cls.usb = cls.dev.usb_http

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()
        cls.broker.stop()

    def reconnected(self, connections):
        """Waits for the device's next session with the broker and its
        CONNACK (the old session's "connected" would not do)."""
        self.assertTrue(wait_for(lambda: self.broker.device_connections() > connections, 20))
        self.assertTrue(wait_for(lambda: request(self.usb, "GET", "/api/account/status").json() ==
                                 {"status": "connected"}, 20))

    def test_link_by_pin_unlink_and_the_pin_timeout(self):
        backend = {"server_url": "mqtt://host.test:%d" % self.broker.port, "client_cert_type": "none",
                   "ignore_server_cert": True}
        r = request(self.usb, "PUT", "/api/account/backend", body=json.dumps(backend))
        self.assertEqual((r.status, r.body), (200, b'{"result":"OK"}\n'))
        self.assertEqual(request(self.usb, "GET", "/api/account/backend").json(), backend)
        self.assertTrue(wait_for(lambda: request(self.usb, "GET", "/api/account/status").json() ==
                                 {"status": "connected"}, 30))

        # The cloud answers the link request with a PIN
        request_topic = r"devices/[^/']+/up/v1/link/request"
        replies = []
        asker = threading.Thread(target=lambda: replies.append(
            request(self.usb, "POST", "/api/account/link", timeout=10, check_closed=True)))
        asker.start()
        topics = wait_for(lambda: self.broker.published_topics(request_topic), 3)
        self.assertTrue(topics, self.broker.log()[-2000:])
        self.broker.publish(topics[0].replace("/up/", "/down/").replace("link/request", "link/otp"),
                            json.dumps({"code": "4711", "expires_at": 1800000000}))
        asker.join(10)
        self.assertEqual(len(replies), 1)
        r = replies[0]
        self.assertEqual((r.status, r.json(), r.closed), (200, {"code": "4711", "expires_at": "1800000000"}, True))

        # The user enters the PIN: the cloud hands the device its session
        down = topics[0].replace("/up/", "/down/").replace("link/request", "link/token")
        connections = self.broker.device_connections()
        self.broker.publish(down, json.dumps({"session_id": "s-1", "token": "t-secret", "email": "ada@example.org",
                                              "user_id": "u-7"}))
        linked = {"linked": True, "id": "s-1", "email": "ada@example.org", "user_id": "u-7"}
        self.assertTrue(wait_for(lambda: request(self.usb, "GET", "/api/account/info").json() == linked, 20),
                        request(self.usb, "GET", "/api/account/info").body)
        self.reconnected(connections)
        r = request(self.usb, "POST", "/api/account/link")
        self.assertEqual((r.status, r.body), (400, b'{"error":"Already linked"}\n'))
        connections = self.broker.device_connections()
        r = request(self.usb, "DELETE", "/api/account")
        self.assertEqual((r.status, r.body), (200, b'{"result":"OK"}\n'))
        self.assertEqual(request(self.usb, "GET", "/api/account/info").json(), {"linked": False})
        self.reconnected(connections)

        # No answer: the wait is bounded
        r = request(self.usb, "POST", "/api/account/link", timeout=10, check_closed=True)
        self.assertEqual((r.status, r.body, r.closed), (503, b'{"error":"PIN request timeout"}\n', True))
        self.assertEqual(request(self.usb, "GET", "/api/account/info").json(), {"linked": False})


if __name__ == "__main__":
    unittest.main()
