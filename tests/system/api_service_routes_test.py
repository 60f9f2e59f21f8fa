"""The time, name, audio, input, log, account, smart home and timer routes
through the USB door of one running device: what each route changes is
read back through the API, the shell, the card or the co-processor's
control socket; refused input changes nothing."""
import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import device  # noqa: E402
from device import error_body as error, request, wait_for  # noqa: E402

RATE = 44100
SHORT_SOUND = b"\x10\x00" * (RATE // 10)
LONG_SOUND = b"\x00\x10\x00\xf0" * (RATE * 5)  # 10 s
NOW = "2026-03-01T12:00:00Z"
NOW_MS = 1772366400000
CARD = "0123abcd-0000-0000-0000-00000000abcd"


OK = b'{"result":"OK"}\n'


def prepare_card(card):
    for rel, data in [("apps_assets/shared/sounds/volume_change.snd", SHORT_SOUND),
                      ("apps_assets/shared/sounds/long.snd", LONG_SOUND),
                      ("user_assets/myapp/sounds/ding.snd", SHORT_SOUND),
                      ("user_assets/other/ding.snd", SHORT_SOUND)]:
        card.write(rel, data)


def snapshot(card, stamp_ms, left_ms=600000, paused=False):
    return json.dumps({"snapshot": {
        "type": "SIMPLE", "card_id": card, "is_paused": paused, "time_left_ms": left_ms,
        "ovrelta_settings": {"theme": "vexa", "show_work_phase_only": False, "trigger_smart_home": False}},
        "snapshot_timestamp_ms": stamp_ms})


class ServiceRoutes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device(prepare=prepare_card)
        cls.usb = cls.dev.usb_http
        # A known clock for every test that reads it
        r = request(cls.usb, "POST", "/api/time/timestamp?timestamp=" + NOW)
        assert r.status == 200, r

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def call(self, method, path, body=b"", timeout=10, **kw):
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        return request(self.usb, method, path, body=body, timeout=timeout, **kw)

    def check_rows(self, rows):
        """rows: (method, path, body, status, reply body)."""
        for method, path, body, status, reply in rows:
            with self.subTest(method=method, path=path, body=body):
                r = self.call(method, path, body)
                self.assertEqual(r.status, status, r)
                if reply is not None:
                    self.assertEqual(r.body, reply)

    # ---- time

    def test_clock_and_zone(self):
        self.assertEqual(self.call("POST", "/api/time/timestamp?timestamp=" + NOW).status, 200)
        self.assertEqual(self.call("POST", "/api/time/timezone?timezone=Berlin").body, OK)
        zone = self.call("GET", "/api/time/timezone").json()
        self.assertEqual(zone, {"name": "Berlin", "offset": "+01:00", "abbr": "CET"})
        stamp = self.call("GET", "/api/time").json()["timestamp"]
        self.assertRegex(stamp, r"^2026-03-01T13:00:0\d\+01:00$")
        self.assertEqual(self.call("POST", "/api/time/timestamp?timestamp=2026-07-01T10:00:00%2B02:00").body, OK)
        self.assertEqual(self.call("GET", "/api/time/timezone").json()["abbr"], "CEST")

        listed = self.call("GET", "/api/time/tzlist").json()["list"]
        self.assertIn({"name": "Berlin", "offset": "+02:00", "abbr": "CEST"}, listed)

        def minutes(offset):
            sign = -1 if offset[0] == "-" else 1
            return sign * (int(offset[1:3]) * 60 + int(offset[4:6]))
        self.assertEqual(listed, sorted(listed, key=lambda z: (minutes(z["offset"]), z["name"])))
        longest = max((z["name"] for z in listed), key=len)
        self.assertGreaterEqual(len(longest), 16)
        from urllib.parse import quote
        self.assertEqual(self.call("POST", "/api/time/timezone?timezone=" + quote(longest)).body, OK)
        self.assertEqual(self.call("GET", "/api/time/timezone").json()["name"], longest)
        self.assertEqual(self.call("POST", "/api/time/timezone?timezone=Berlin").body, OK)

        bad = error("Bad Request")
        unknown_zone = error("Unknown time zone: GET /api/time/tzlist lists the zones")
        self.check_rows([
            ("POST", "/api/time/timestamp", "", 400, bad),
            ("POST", "/api/time/timestamp?timestamp=yesterday", "", 400, bad),
            ("POST", "/api/time/timestamp?timestamp=2026-03-01T12:00:00", "", 400, bad),  # no offset
            ("POST", "/api/time/timestamp?timestamp=2026-03-01T12:00:00.000000000Z", "", 400, bad),  # too long
            ("POST", "/api/time/timezone", "", 400, bad),
            ("POST", "/api/time/timezone?timezone=", "", 400, bad),
            # A name that is none of ours is told where the names are; a
            # prefix names no zone.
            ("POST", "/api/time/timezone?timezone=Berl", "", 400, unknown_zone),
            ("POST", "/api/time/timezone?timezone=Nowhere", "", 400, unknown_zone),
            ("POST", "/api/time/timezone?timezone=Europe/Berlin", "", 400, unknown_zone),
            ("POST", "/api/time/timezone?timezone=" + "B" * 18, "", 400, bad),
            ("POST", "/api/time/timezone?timezone=Berlin" + "x" * 12, "", 400, bad),
            ("POST", "/api/time", "", 405, None),
            ("GET", "/api/time/timestamp", "", 405, None),
            ("GET", "/api/time/nothing", "", 400, bad),
        ])
        self.assertEqual(self.call("GET", "/api/time/timezone").json()["name"], "Berlin")
        self.assertTrue(self.call("GET", "/api/time").json()["timestamp"].startswith("2026-07-01T10:0"))
        preflight = self.call("OPTIONS", "/api/time")
        self.assertEqual(preflight.headers.get("access-control-allow-methods"), "GET")
        self.assertEqual(self.call("POST", "/api/time").headers.get("allow"), "GET")
        self.call("POST", "/api/time/timestamp?timestamp=" + NOW)

    # ---- name

    def test_device_name(self):
        self.assertEqual(self.call("POST", "/api/name", {"name": "Desk 7"}).body, OK)
        self.assertEqual(self.call("GET", "/api/name").json(), {"name": "Desk 7"})
        # Quotes and backslashes are allowed in a name and come back as JSON
        self.assertEqual(self.call("POST", "/api/name", {"name": 'A "B" \\ C'}).body, OK)
        self.assertEqual(self.call("GET", "/api/name").json(), {"name": 'A "B" \\ C'})
        bad = error("Bad Request")
        self.check_rows([
            ("POST", "/api/name", "", 400, bad),
            ("POST", "/api/name", "name=Desk", 400, bad),
            ("POST", "/api/name", {"name": "Desk", "colour": "red"}, 400, bad),
            ("POST", "/api/name", {"name": 7}, 400, bad),
            ("POST", "/api/name", {"title": "Desk"}, 400, bad),
            ("POST", "/api/name", ["Desk"], 400, bad),
            ("POST", "/api/name", {"name": ""}, 400, error("Name is empty")),
            ("POST", "/api/name", {"name": "x" * 21}, 400, error("Name is too long")),
            ("POST", "/api/name", {"name": "Desk\u00e9"}, 400, error("Name contains disallowed character")),
            ("POST", "/api/name", {"name": "   "}, 400, error("Name consists of only spaces")),
            ("DELETE", "/api/name", "", 405, None),
        ])
        self.assertEqual(self.call("GET", "/api/name").json(), {"name": 'A "B" \\ C'})
        self.assertEqual(self.call("DELETE", "/api/name").headers.get("allow"), "GET, POST")

    # ---- audio

    def test_volume(self):
        self.assertEqual(self.call("POST", "/api/audio/volume?volume=100&silent=1").body, OK)
        self.assertEqual(self.call("GET", "/api/audio/volume").json(), {"volume": 100})
        # Not silent: the feedback sound plays, the reply still comes
        self.assertEqual(self.call("POST", "/api/audio/volume?volume=35").body, OK)
        self.assertEqual(self.call("GET", "/api/audio/volume").json(), {"volume": 35})
        bad = error("Bad Request")
        self.check_rows([(("POST", "/api/audio/volume" + q, "", 400, bad)) for q in [
            "", "?silent=1", "?volume=", "?volume=101", "?volume=-1", "?volume=4a", "?volume=1000",
            "?volume=50&silent=2", "?volume=50&silent=", "?volume=50&silent=yes", "?volume=5.5"]])
        self.assertEqual(self.call("GET", "/api/audio/volume").json(), {"volume": 35})
        self.assertEqual(self.call("POST", "/api/audio/volume?volume=0&silent=0").body, OK)
        self.assertEqual(self.call("GET", "/api/audio/volume").json(), {"volume": 0})

    def test_play_and_stop(self):
        play = "/api/audio/play"
        self.check_rows([
            ("POST", play, "", 400, error("Missing application_name")),
            ("POST", play, {"stock_path": "long.snd"}, 400, error("Missing application_name")),
            ("POST", play, {"application_name": 5, "stock_path": "long.snd"}, 400, error("Missing application_name")),
            ("POST", play, {"application_name": "myapp"}, 400, error("Missing path or stock_path")),
            ("POST", play, {"application_name": "myapp", "path": "a.snd", "stock_path": "b.snd"}, 400,
             error("Both path and stock_path are defined")),
            ("POST", play, {"application_name": "myapp", "path": "../other/ding.snd"}, 400, error("Invalid path")),
            ("POST", play, {"application_name": "..", "path": "other/ding.snd"}, 400, error("Invalid path")),
            ("POST", play, {"application_name": "myapp/../other", "path": "ding.snd"}, 400, error("Invalid path")),
            ("POST", play, {"application_name": "myapp", "stock_path": "sounds/"}, 400, error("Wrong file name")),
            ("POST", play, {"application_name": "myapp", "stock_path": "sounds/.."}, 400, error("Wrong file name")),
            ("POST", play, {"application_name": "myapp", "path": "sounds/none.snd"}, 404, error("Failed to play audio")),
            ("POST", play, {"application_name": "myapp", "stock_path": "none.snd"}, 404, error("Failed to play audio")),
            ("POST", play, {"application_name": "myapp", "path": "sounds/ding.snd"}, 200, OK),
            ("POST", play, {"application_name": "myapp", "stock_path": "volume_change.snd"}, 200, OK),
            ("GET", play, "", 405, None),
        ])
        self.assertTrue(wait_for(lambda: self.call("DELETE", play).status == 410, 10))
        self.assertEqual(self.call("DELETE", play).body, error("No audio is playing"))
        r = self.call("POST", play, {"application_name": "myapp", "stock_path": "/anything/long.snd"})
        self.assertEqual(r.body, OK)
        # Answered once the sound has faded out, on a connection that ends
        r = self.call("DELETE", play, check_closed=True)
        self.assertEqual((r.status, r.body, r.closed), (200, OK, True))
        self.assertEqual(self.call("DELETE", play).status, 410)

    # ---- input

    def test_keys_reach_the_input_events(self):
        shell = device.Shell(self.dev.usb_telnet)
        try:
            self.assertTrue(shell.read_until(b">: "), shell.data[-200:])
            shell.send("input dump\r\n")
            self.assertTrue(shell.read_until(b"Press CTRL+C to stop"), shell.data[-200:])
            for name, key in [("ok", b"InputKeyOk"), ("back", b"InputKeyBack"), ("start", b"InputKeyStart"),
                              ("up", b"InputKeyUp")]:
                with self.subTest(name):
                    shell.data = b""
                    self.assertEqual(self.call("POST", "/api/input?key=" + name).body, OK)
                    self.assertTrue(shell.read_until(b"key: " + key + b" type: InputTypeRelease"), shell.data)
                    self.assertIn(b"key: " + key + b" type: InputTypePress", shell.data)
            shell.data = b""
            bad = error("Bad Request")
            self.check_rows([("POST", "/api/input" + q, "", 400, bad) for q in [
                "", "?key=", "?key=OK", "?key=enter", "?key=settingsxx", "?key=ok%00", "?button=ok"]])
            self.check_rows([("GET", "/api/input?key=ok", "", 405, None)])
            shell.send(b"\x03")
            shell.read_until(b">: ", 2)
            self.assertNotIn(b"key: ", shell.data)
        finally:
            shell.close()

    # ---- log_dump

    def test_log_dump(self):
        rows = [
            ("", "/ext/log.txt"),
            ("?filename=desk-log_2", "/ext/desk-log_2.txt"),
            ("?filename=" + "L" * 63, "/ext/" + "L" * 63 + ".txt"),
        ]
        for query, path in rows:
            with self.subTest(query):
                r = self.call("POST", "/api/log_dump" + query, timeout=20)
                self.assertEqual(r.status, 200, r)
                self.assertEqual(r.json(), {"result": "OK", "path": path})
                self.assertGreater(self.dev.card.size(path[len("/ext/"):]), 0)
        bad = error("Bad Request")
        self.check_rows([("POST", "/api/log_dump" + q, "", 400, bad) for q in [
            "?filename=", "?filename=a.b", "?filename=..%2Fx", "?filename=a%2Fb", "?filename=" + "L" * 64,
            "?filename=a%20b"]])
        self.assertFalse(self.dev.card.exists("a.b.txt"))

    # ---- account

    def test_account_without_a_cloud(self):
        self.check_rows([
            ("GET", "/api/account/status", "", 200, b'{"status":"disconnected"}\n'),
            ("GET", "/api/account/info", "", 200, b'{"linked":false}\n'),
            ("POST", "/api/account/link", "", 400, error("Not connected")),
            ("DELETE", "/api/account", "", 200, OK),
            ("GET", "/api/account", "", 405, None),
            ("POST", "/api/account/status", "", 405, None),
        ])
        backend = self.call("GET", "/api/account/backend").json()
        self.assertEqual(backend, {"server_url": "default", "client_cert_type": "default",
                                   "ignore_server_cert": False})
        self.check_rows([
            ("PUT", "/api/account/backend", "", 400, error("Malformed request")),
            ("PUT", "/api/account/backend", dict(backend, client_cert_type="other"), 400, error("Malformed request")),
            ("PUT", "/api/account/backend", dict(backend, ignore_server_cert="no"), 400, error("Malformed request")),
            ("PUT", "/api/account/backend", dict(backend, server_url="ftp://mqtt.ovrelta.test"), 400,
             error("Invalid value")),
        ])
        self.assertEqual(self.call("GET", "/api/account/backend").json(), backend)
        self.assertEqual(self.call("OPTIONS", "/api/account").headers.get("access-control-allow-methods"), "DELETE")
        self.assertEqual(self.call("OPTIONS", "/api/account/backend").headers.get("access-control-allow-methods"),
                         "GET, PUT")

    # ---- smart_home

    def matter(self, line):
        return self.dev.control("matter " + line)

    def test_switch_and_pairing(self):
        # Before any commissioning the switch is unknown
        self.assertEqual(self.call("GET", "/api/smart_home/switch").body, error("Smart home unavailable"))
        self.assertEqual(self.call("GET", "/api/smart_home/pairing").json(),
                         {"fabric_count": 0, "latest_pairing_status": {"value": "never_started"}})
        r = self.call("POST", "/api/smart_home/pairing", timeout=35)
        self.assertEqual(r.status, 200, r)
        opened = r.json()
        self.assertEqual(sorted(opened), ["available_until", "manual_code", "qr_code"])
        self.assertGreater(int(opened["available_until"]), NOW_MS)
        self.assertTrue(opened["qr_code"].startswith("MT:"), opened)
        self.assertEqual(self.matter("commission"), "ok")

        def paired():
            p = self.call("GET", "/api/smart_home/pairing").json()
            return p if p["fabric_count"] == 1 else None
        p = wait_for(paired, 10)
        self.assertTrue(p)
        self.assertEqual(p["latest_pairing_status"]["value"], "completed_successfully")
        self.assertGreaterEqual(p["latest_pairing_status"]["timestamp"], NOW_MS // 1000)

        self.assertEqual(self.matter("on"), "ok")
        self.assertTrue(wait_for(lambda: self.call("GET", "/api/smart_home/switch").body == b'{"state":true}\n', 10))
        self.assertEqual(self.call("POST", "/api/smart_home/switch", {"state": False}).body, OK)
        self.assertTrue(wait_for(lambda: "switch=OFF" in self.matter("status"), 10), self.matter("status"))
        self.assertEqual(self.call("POST", "/api/smart_home/switch", {"startup": "toggle"}).body, OK)
        self.assertTrue(wait_for(lambda: "startup=TOGGLE" in self.matter("status"), 10), self.matter("status"))
        bad = error("Bad Request")
        # Refused whole: neither the switch nor the start-up mode moves
        self.check_rows([
            ("POST", "/api/smart_home/switch", "", 400, bad),
            ("POST", "/api/smart_home/switch", {}, 400, bad),
            ("POST", "/api/smart_home/switch", {"state": "on"}, 400, bad),
            ("POST", "/api/smart_home/switch", {"state": True, "startup": 1}, 400, bad),
            ("POST", "/api/smart_home/switch", {"state": True, "startup": "sometimes"}, 503,
             error("Smart home unavailable")),
            ("PUT", "/api/smart_home/switch", "", 405, None),
        ])
        status = self.matter("status")
        self.assertIn("switch=OFF", status)
        self.assertIn("startup=TOGGLE", status)
        self.assertEqual(self.call("GET", "/api/smart_home/switch").body, b'{"state":false}\n')

    # ---- vexa

    def test_timer_snapshot_set_over_http_is_adopted(self):
        # An hour on: newer than any snapshot the timer made itself so far
        self.assertEqual(self.call("POST", "/api/time/timestamp?timestamp=2026-03-01T13:00:00Z").status, 200)
        stamp = NOW_MS + 3600 * 1000 + 1000
        self.assertEqual(self.call("PUT", "/api/vexa/snapshot", snapshot(CARD, stamp, paused=True)).body, OK)

        def adopted():
            s = self.call("GET", "/api/vexa/snapshot").json()
            return s if s["snapshot"].get("card_id") == CARD else None
        got = wait_for(adopted, 10)
        self.assertTrue(got, self.call("GET", "/api/vexa/snapshot").body)
        self.assertEqual(got["snapshot"]["type"], "SIMPLE")
        self.assertTrue(got["snapshot"]["is_paused"])
        self.assertGreaterEqual(got["snapshot_timestamp_ms"], stamp)
        # An older one is taken and ignored
        older = "00000000-1111-0000-0000-000000000000"
        self.assertEqual(self.call("PUT", "/api/vexa/snapshot", snapshot(older, stamp - 500000)).body, OK)
        self.assertEqual(self.call("GET", "/api/vexa/profiles/vexa").status, 200)  # queued after the offer
        self.assertEqual(self.call("GET", "/api/vexa/snapshot").json()["snapshot"]["card_id"], CARD)
        self.check_rows([
            ("PUT", "/api/vexa/snapshot", "", 400, error("Failed to parse snapshot")),
            ("PUT", "/api/vexa/snapshot", "{", 400, error("Failed to parse snapshot")),
            ("PUT", "/api/vexa/snapshot", snapshot(CARD, stamp + 10, left_ms=-5), 400,
             error("Failed to parse snapshot")),
            ("PUT", "/api/vexa/snapshot", snapshot("not-a-card", stamp + 10), 400, error("Failed to parse snapshot")),
            ("DELETE", "/api/vexa/snapshot", "", 405, None),
        ])
        self.assertEqual(self.call("GET", "/api/vexa/snapshot").json()["snapshot"]["card_id"], CARD)

    def test_timer_profiles(self):
        self.assertEqual(self.call("POST", "/api/time/timestamp?timestamp=" + NOW).status, 200)
        custom = self.call("GET", "/api/vexa/profiles/custom")
        self.assertEqual(custom.status, 200, custom)
        profile = custom.json()
        profile["title"] = "Deep work"
        profile["profile_timestamp_ms"] = NOW_MS
        self.assertEqual(self.call("PUT", "/api/vexa/profiles/custom", profile).body, OK)
        self.assertTrue(wait_for(lambda: self.call("GET", "/api/vexa/profiles/custom").json()["title"] == "Deep work",
                                 10))
        self.assertNotEqual(self.call("GET", "/api/vexa/profiles/vexa").json()["title"], "Deep work")
        slot = error("Invalid profile slot name")
        self.check_rows([
            ("GET", "/api/vexa/profiles/work", "", 400, slot),
            ("GET", "/api/vexa/profiles", "", 400, slot),
            ("PUT", "/api/vexa/profiles/work", profile, 400, slot),
            ("PUT", "/api/vexa/profiles/custom", "[]", 400, error("Failed to parse profile")),
            ("PUT", "/api/vexa/profiles/custom", "", 400, error("Failed to parse profile")),
        ])
        self.assertEqual(self.call("GET", "/api/vexa/profiles/custom").json()["title"], "Deep work")


def remove_matter_declaration(card):
    card.remove("apps_assets/matter")


class MatterWithoutDeclaration(unittest.TestCase):
    """The factory contents' certification declaration taken off the card:
    the node's back end stays down and it refuses to be commissioned."""

    def setUp(self):
        self.dev = device.Device(prepare=remove_matter_declaration)
        self.addCleanup(self.dev.stop)

    def test_no_pairing_codes_and_no_commissioning(self):
        self.dev.wait_log("Backend set-up failed: 4")
        r = request(self.dev.usb_http, "POST", "/api/smart_home/pairing", timeout=35)
        self.assertEqual((r.status, r.body), (503, error("Smart home unavailable")))
        self.assertEqual(self.dev.control("matter commission"), "error commissioning window closed")
        self.assertIn("backend=down", self.dev.control("matter status"))


if __name__ == "__main__":
    unittest.main()
