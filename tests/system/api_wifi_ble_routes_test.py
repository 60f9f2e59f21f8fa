"""The Wi-Fi and BLE routes through the device's doors: a factory-new device
joins the lab network through the API on the USB door, is then reached over
the Wi-Fi door, and leaves it again; connect bodies that cannot name a
network are refused before the Wi-Fi service is asked."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import device  # noqa: E402
from device import error_body as error, request, wait_for  # noqa: E402

LAB = {"ssid": "Ovrelta Lab", "password": "lab-passphrase", "security": "WPA2", "ip_config": {"ip_method": "dhcp"}}


def body(**changes):
    b = json.loads(json.dumps(LAB))
    for key, value in changes.items():
        if value is None:
            b.pop(key, None)
        else:
            b[key] = value
    return json.dumps(b)


class WifiAndBleRoutes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device()
        cls.usb = cls.dev.usb_http

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def post_connect(self, text):
        # A connect waits for the station and DHCP
        return request(self.usb, "POST", "/api/wifi/connect", body=text, timeout=30)

    def status(self):
        r = request(self.usb, "GET", "/api/wifi/status")
        self.assertEqual(r.status, 200, r)
        return r.json()

    def test_connect_bodies_that_name_no_network_are_refused_and_change_nothing(self):
        static = {"ip_method": "static", "address": "10.0.2.50", "mask": "255.255.255.0", "gateway": "10.0.2.2"}
        rows = [
            ("not json", "ssid=Ovrelta", "Body is not a JSON object"),
            ("a JSON array", "[1]", "Body is not a JSON object"),
            ("no ssid", body(ssid=None), "Key ssid is missing"),
            ("ssid a number", body(ssid=5), "Key ssid is missing"),
            ("empty ssid", body(ssid=""), "ssid must not be empty"),
            ("ssid of 33 bytes", body(ssid="x" * 33), "ssid is too long"),
            ("ssid of 40 characters", body(ssid="Ovrelta Lab" + "y" * 29), "ssid is too long"),
            ("no password", body(password=None), "Key password is missing"),
            ("password of 64", body(password="p" * 64), "password is too long"),
            ("no security", body(security=None), "Key security is missing"),
            ("security Unsupported", body(security="Unsupported"), "Unsupported is not valid security mode"),
            ("security lower case", body(security="wpa2"), "wpa2 is not valid security mode"),
            ("no ip_config", body(ip_config=None), "ip_config is missing"),
            ("ip_config a string", body(ip_config="dhcp"), "ip_config is missing"),
            ("no ip_method", body(ip_config={}), "Key ip_method is missing"),
            ("unknown ip_method", body(ip_config={"ip_method": "auto"}), "auto is not valid ip_method"),
            ("static without address", body(ip_config=dict(static, address=None)), "Key address is missing"),
            ("static bad mask", body(ip_config=dict(static, mask="255.255.255.300")),
             "Unable to parse 255.255.255.300 as a valid ip"),
            ("static IPv6 gateway", body(ip_config=dict(static, gateway="fe80::1")), "Address fe80::1 is not IPv4"),
        ]
        for name, text, want in rows:
            with self.subTest(name):
                r = self.post_connect(text)
                self.assertEqual((r.status, r.body), (400, error(want)))
        self.assertEqual(self.status(), {"state": "disconnected"})

    def test_join_the_lab_through_the_api_then_reach_the_wifi_door(self):
        r = request(self.usb, "GET", "/api/wifi/networks", timeout=15)
        self.assertEqual(r.status, 200, r)
        self.assertEqual(r.json(), {"count": 2, "networks": [
            {"ssid": "Ovrelta Lab", "security": "WPA2", "rssi": -42},
            {"ssid": "Open Cafe", "security": "Open", "rssi": -67}]})
        # Limits that pass reach the station, which answers for itself
        for name, text, want in [
            ("ssid of 32 bytes", body(ssid="x" * 32), "Access point not found"),
            ("password of 63", body(password="p" * 63), "Authentication failed"),
        ]:
            with self.subTest(name):
                r = self.post_connect(text)
                self.assertEqual((r.status, r.body), (400, error(want)))
        self.assertFalse(self.dev.answers(self.dev.wifi_http))

        r = self.post_connect(body())
        self.assertEqual((r.status, r.body), (200, b'{"result":"OK"}\n'))
        self.assertTrue(wait_for(lambda: self.dev.answers(self.dev.wifi_http), 20))
        r = request(self.dev.wifi_http, "GET", "/api/transport")
        self.assertEqual(r.json(), {"type": "wifi"})
        # Over Wi-Fi the network's trust applies: a fresh device keeps it shut
        self.assertEqual(request(self.dev.wifi_http, "GET", "/api/wifi/status").status, 403)

        status = self.status()
        self.assertEqual({k: status.get(k) for k in ("state", "ssid", "security")},
                         {"state": "connected", "ssid": "Ovrelta Lab", "security": "WPA2"})
        self.assertEqual(status["ip_config"], {"ip_method": "dhcp", "ip_type": "ipv4", "address": "10.0.2.15"})
        # The access point's own link facts, as the station reports them
        self.assertEqual({k: status.get(k) for k in ("bssid", "channel", "rssi")},
                         {"bssid": "02:AA:00:00:00:01", "channel": 6, "rssi": -42})
        for method, path, text, want in [
            ("POST", "/api/wifi/connect", body(), "Already connected"),
            ("GET", "/api/wifi/networks", "", "Scan not possible when connected"),
        ]:
            with self.subTest(path):
                r = request(self.usb, method, path, body=text, timeout=30)
                self.assertEqual((r.status, r.body), (400, error(want)))

        r = request(self.usb, "POST", "/api/wifi/disconnect", timeout=15)
        self.assertEqual((r.status, r.body), (200, b'{"result":"OK"}\n'))
        self.assertEqual(self.status(), {"state": "disconnected"})
        self.assertTrue(wait_for(lambda: not self.dev.answers(self.dev.wifi_http), 10))
        r = request(self.usb, "POST", "/api/wifi/disconnect", timeout=15)
        self.assertEqual((r.status, r.body), (400, error("Already disconnected")))

    def test_station_answers_map_to_replies(self):
        rows = [
            # status the station answers the next connect with -> reply
            (1, 503, "Generic error"),
            (6, 400, "Access point not found"),
            (7, 400, "Authentication failed"),
            (8, 400, "DHCP error"),
        ]
        for status, code, text in rows:
            with self.subTest(status=status):
                self.assertEqual(self.dev.control("wifi-connect %d" % status), "ok")
                r = self.post_connect(body())
                self.assertEqual((r.status, r.body), (code, error(text)))
        self.assertEqual(self.dev.control("wifi-connect normal"), "ok")
        self.assertEqual(self.status(), {"state": "disconnected"})

    def test_ble_on_off_status_and_pairing(self):
        r = request(self.usb, "POST", "/api/ble/enable", timeout=10)
        self.assertEqual((r.status, r.body), (200, b'{"result":"OK"}\n'))
        self.assertEqual(request(self.usb, "GET", "/api/ble/status", timeout=10).json(), {"status": "enabled"})
        # Nobody is paired: there is nothing to forget
        r = request(self.usb, "DELETE", "/api/ble/pairing", timeout=10)
        self.assertEqual((r.status, r.body), (503, error("Unable to remove pairing")))
        r = request(self.usb, "POST", "/api/ble/disable", timeout=10)
        self.assertEqual((r.status, r.body), (200, b'{"result":"OK"}\n'))
        self.assertEqual(request(self.usb, "GET", "/api/ble/status", timeout=10).json(), {"status": "disabled"})

    def test_a_removed_pairing_ends_the_advertising(self):
        # A phone pairs while the device advertises...
        self.assertEqual(request(self.usb, "POST", "/api/ble/enable", timeout=10).status, 200)
        self.assertEqual(self.dev.control("ble connect 11:22:33:44:55:66"), "ok")
        self.assertTrue(wait_for(lambda: request(self.usb, "GET", "/api/ble/status", timeout=10).json()["status"] ==
                                 "connected"))
        # ...and its pairing is removed: nothing is left waiting for a phone.
        r = request(self.usb, "DELETE", "/api/ble/pairing", timeout=10)
        self.assertEqual((r.status, r.body), (200, b'{"result":"OK"}\n'))
        self.assertTrue(wait_for(lambda: "paired=no" in self.dev.control("ble status")), self.dev.control("ble status"))
        self.assertTrue(wait_for(lambda: request(self.usb, "GET", "/api/ble/status", timeout=10).json() ==
                                 {"status": "disabled"}), self.dev.control("ble status"))
        self.assertEqual(self.dev.control("ble connect 11:22:33:44:55:66"), "error not advertising")

    def test_methods_and_paths_of_the_families(self):
        rows = [
            # method, path, status, Allow / preflight methods
            ("DELETE", "/api/wifi/status", 405, "GET"),
            ("GET", "/api/wifi/connect", 405, "POST"),
            ("PUT", "/api/ble/pairing", 405, "DELETE"),
            ("GET", "/api/ble/enable", 405, "POST"),
            ("OPTIONS", "/api/wifi/connect", 200, "POST"),
            ("OPTIONS", "/api/ble/status", 200, "GET"),
            ("GET", "/api/wifi/nothing", 400, None),
            ("GET", "/api/wifi/status/more", 400, None),
            ("GET", "/api/wifi", 400, None),
            ("OPTIONS", "/api/wifi/nothing", 400, None),
        ]
        for method, path, status, methods in rows:
            with self.subTest(method=method, path=path):
                r = request(self.usb, method, path)
                self.assertEqual(r.status, status, r)
                if status == 405:
                    self.assertEqual(r.headers.get("allow"), methods)
                elif status == 200:
                    self.assertEqual(r.headers.get("access-control-allow-methods"), methods)
                else:
                    self.assertEqual(r.body, error("Bad Request"))
        # An upgrade is no method of these routes: refused with the route's own
        ws = {"Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Upgrade": "websocket", "Connection": "Upgrade",
              "Sec-WebSocket-Version": "13"}
        r = request(self.usb, "GET", "/api/wifi/status", ws)
        self.assertEqual((r.status, r.headers.get("allow")), (405, "GET"), r)


if __name__ == "__main__":
    unittest.main()
