#!/usr/bin/env python3
"""The account settings app as a user meets it: opened from the command
line ("loader open"), driven by its keys through the control socket, each
scene read back from both decoded panels. Linking by PIN runs against a
Mosquitto on loopback, with the test playing the cloud's side of the
exchange; a PIN request that gets no answer ends on the error scene."""
import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from api_account_link_test import MOSQUITTO, Broker  # noqa: E402
from device import request, wait_for  # noqa: E402
from settings_apps import SettingsDevice  # noqa: E402

APP = "Account settings"


@unittest.skipUnless(shutil.which("mosquitto_sub") and os.path.exists(MOSQUITTO), "Mosquitto is not installed")
class AccountSettings(unittest.TestCase):
    def setUp(self):
        self.broker = Broker()
        self.addCleanup(self.broker.stop)
        self.d = SettingsDevice(wifi=True)
        self.addCleanup(self.d.stop)
        self.d.dismiss_greeting()
        backend = {"server_url": "mqtt://host.test:%d" % self.broker.port, "client_cert_type": "none",
                   "ignore_server_cert": True}
        r = request(self.d.usb_http, "PUT", "/api/account/backend", body=json.dumps(backend))
        self.assertEqual(r.status, 200)
        self.assertTrue(wait_for(lambda: self.status() == "connected", 30))

    def status(self):
        return request(self.d.usb_http, "GET", "/api/account/status").json().get("status")

    def info(self):
        return request(self.d.usb_http, "GET", "/api/account/info").json()

    def link_request_topic(self, count=1):
        topics = wait_for(lambda: self.broker.published_topics(r"devices/[^/']+/up/v1/link/request")[count - 1:], 10)
        self.assertTrue(topics, self.broker.log()[-2000:])
        return topics[-1]

    def test_link_by_pin_then_unlink_from_the_keys(self):
        d = self.d
        d.open_app("account_settings", APP)
        # Connected, not linked: the one-item menu.
        d.show(front="Get pairing code", back=["ACCOUNT", "Get pairing code"])

        # Ok asks the cloud for a PIN; the cloud's answer shows on both
        # panels with the hint where to enter it.
        d.press("ok")
        topic = self.link_request_topic()
        self.broker.publish(topic.replace("/up/", "/down/").replace("link/request", "link/otp"),
                            json.dumps({"code": "47113", "expires_at": 1900000000}))
        # Cut to four characters.
        d.show(front="4711", back=["4711", "Enter this code on"])
        self.assertTrue(d.absent(back="47113"))

        # Ok or Start asks for a fresh PIN: the spinner in place of the old.
        d.press("start")
        topic = self.link_request_topic(2)
        self.assertTrue(wait_for(lambda: d.absent(front="4711", back="4711"), 5))
        self.broker.publish(topic.replace("/up/", "/down/").replace("link/request", "link/otp"),
                            json.dumps({"code": "2024", "expires_at": 1900000000}))

        # The user entered it: the cloud hands the session over, the device
        # reconnects linked and the app shows the account.
        self.broker.publish(topic.replace("/up/", "/down/").replace("link/request", "link/token"),
                            json.dumps({"session_id": "s-1", "token": "t-secret", "email": "ada@example.org",
                                        "user_id": "u-7"}))
        d.show(front="Connected", back=["Connected", "a...@example.org"], seconds=30)
        self.assertTrue(self.info()["linked"])
        # The person on the white card is drawn dark.
        self.assertTrue(d.shows_pictures(back=["account_settings/account_back_11x11"]))

        # Ok: the linked menu; Ok: the dialog, with Cancel chosen.
        d.press_and_see("ok", front="Unlink account", back="Unlink account")
        d.press_and_see("ok", back=["Unlink", "Cancel", "a...@example.org"])
        d.press_and_see("ok", front="Unlink account", back="Unlink account")
        # Back from the linked menu returns to the account.
        d.press_and_see("back", back="a...@example.org")
        d.press_and_see("ok", back="Unlink account")
        d.press_and_see("ok", back=["Unlink", "Cancel"])
        # Down focuses "Unlink"; Ok unlinks and leaves for the settings menu
        # (not in this build: the desktop reports it with the message app).
        menus = d.starts("Settings menu")
        d.press("down")
        d.press("ok")
        self.assertTrue(wait_for(lambda: self.info() == {"linked": False}, 20), self.info())
        d.wait(lambda: d.starts("Settings menu") > menus, "the way back to the settings menu")

    def test_a_pin_request_without_answer_ends_on_cannot_connect(self):
        d = self.d
        d.open_app("account_settings", APP)
        d.show(front="Get pairing code", back="Get pairing code")
        d.press("ok")
        self.link_request_topic()
        # Nobody answers within 3 s.
        d.show(front="Cannot connect", back="Cannot connect", seconds=15)
        self.assertEqual(self.info(), {"linked": False})


if __name__ == "__main__":
    unittest.main()
