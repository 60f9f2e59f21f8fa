"""The status, screen, display, storage and asset routes of the HTTP API
through the USB door, as a user's computer reaches them, with the panels
read back through the control socket."""
import base64
import json
import os
import re
import socket
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import device  # noqa: E402
from device import request, wait_for  # noqa: E402

API = {"X-API-Sem-Ver": "27.5.0"}
FRONT_W, FRONT_H = 72, 16
BACK_W, BACK_H = 160, 80


def post_json(port, path, body, headers=None):
    return request(port, "POST", path, dict(API, **(headers or {})),
                   body if isinstance(body, (str, bytes)) else json.dumps(body))


def rect(ident, x, y, w, h, display="front", **extra):
    element = {"id": ident, "type": "rectangle", "x": x, "y": y, "width": w, "height": h, "fill": "solid",
               "align": "top_left", "border_width": 0, "display": display}
    element.update(extra)
    return element


def front_mask(rgb):
    return [max(rgb[i * 3:i * 3 + 3]) > 0 for i in range(FRONT_W * FRONT_H)]


def rect_mask(x, y, w, h, width=FRONT_W, height=FRONT_H):
    return [x <= i % width < x + w and y <= i // width < y + h for i in range(width * height)]


def png(width, height):
    """A white RGBA PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\xff" * (width * 4) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def unpack_l4(packed):
    out = []
    for byte in packed:
        out += [byte & 15, byte >> 4]
    return out


class Routes(unittest.TestCase):
    """One device on the USB door for every test; each test removes what it
    drew and wrote."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device()
        cls.port = cls.dev.usb_http
        # Office light, so that both panels are lit
        assert cls.dev.control("lux 300") == "ok"

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def tearDown(self):
        request(self.port, "DELETE", "/api/display/draw", API)

    def get(self, path, headers=None):
        return request(self.port, "GET", path, dict(API, **(headers or {})))

    def panel(self, which):
        reply = self.dev.control("frame " + which)
        self.assertTrue(reply.startswith("ok "), reply)
        return bytes.fromhex(reply[3:])

    def draw(self, body):
        return post_json(self.port, "/api/display/draw", body)

    def assert_error(self, r, status, text):
        self.assertEqual((r.status, r.body), (status, device.error_body(text)), r)

    # --- status ---

    def test_status_sections_in_order_and_alone(self):
        whole = self.get("/api/status")
        self.assertEqual(whole.status, 200, whole)
        self.assertEqual(whole.headers["content-type"], "application/json")
        status = json.loads(whole.body)
        self.assertEqual(list(status), ["device", "firmware", "system", "power"])
        self.assertEqual(list(status["firmware"]), ["version", "target", "branch", "build_date", "commit_hash",
                                                    "intercom_version", "nwp_version", "matter_version"])
        self.assertEqual(status["firmware"]["matter_version"], "1.0")
        self.assertIsInstance(status["firmware"]["target"], int)
        device_keys = list(status["device"])
        self.assertEqual(device_keys[:2], ["serial_number", "usb_mac"])
        self.assertEqual(device_keys[-1], "firmware_security")
        self.assertRegex(status["device"]["serial_number"], r"^[0-9a-f]{24}$")
        self.assertRegex(status["device"]["usb_mac"], r"^([0-9a-f]{2}:){5}[0-9a-f]{2}$")
        self.assertIn(status["device"]["firmware_security"], ("secure", "other", "insecure", "unknown"))
        if status["device"]["otp_valid"]:
            self.assertIsInstance(status["device"]["otp_timestamp"], int)
        system = status["system"]
        self.assertEqual(list(system), ["api_semver", "uptime", "boot_time", "auto_update_enabled"])
        self.assertEqual(system["api_semver"], "27.5.0")
        self.assertRegex(system["uptime"], r"^\d{2,}d \d{2}h \d{2}m \d{2}s$")
        self.assertIsInstance(system["boot_time"], int)
        self.assertGreater(system["boot_time"], 1600000000)
        self.assertIsInstance(system["auto_update_enabled"], bool)
        self.assertEqual(list(status["power"]), ["state", "battery_charge", "battery_voltage", "battery_current",
                                                 "usb_voltage"])
        for name in ("device", "firmware"):
            with self.subTest(section=name):
                alone = self.get("/api/status/" + name)
                self.assertEqual(alone.status, 200, alone)
                self.assertTrue(alone.body.endswith(b"}\n"))
                self.assertEqual(json.loads(alone.body), status[name])

    def test_status_methods_and_unknown_sections(self):
        r = request(self.port, "OPTIONS", "/api/status/power", API)
        self.assertEqual((r.status, r.headers.get("access-control-allow-methods")), (200, "GET"), r)
        r = request(self.port, "POST", "/api/status", API)
        self.assertEqual((r.status, r.headers.get("allow")), (405, "GET"), r)
        self.assert_error(self.get("/api/status/nothing"), 400, "Bad Request")
        # An upgrade under "status" that is not the state stream is nobody's
        ws = {"Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Upgrade": "websocket", "Connection": "Upgrade",
              "Sec-WebSocket-Version": "13"}
        self.assert_error(request(self.port, "GET", "/api/status/other", ws), 400, "Bad Request")

    def test_power_state_follows_the_charger(self):
        self.assertEqual(self.dev.control("battery 3900 500"), "ok")
        # The charger reports full (done) as a state of its own, never
        # together with charging
        rows = [("3", "charging"), ("7", "charged"), ("0", "discharging"), ("3", "charging")]
        for stat, state in rows:
            with self.subTest(charge_stat=stat):
                self.assertEqual(self.dev.control("charge-stat " + stat), "ok")
                seen = wait_for(lambda: self.get("/api/status/power").json()["state"] == state, 15)
                self.assertTrue(seen, self.get("/api/status/power"))

    # --- screen ---

    def screen(self, display):
        r = self.get("/api/screen?display=%d" % display)
        self.assertEqual((r.status, r.headers["content-type"], r.headers["access-control-allow-origin"]),
                         (200, "image/bmp", "*"))
        self.assertEqual(len(r.body), 4608 if display == 0 else 8536)
        frame = base64.b64decode(r.body, validate=True)
        return frame if display == 0 else bytes(unpack_l4(frame))

    def test_screen_frames_are_the_panels(self):
        front = rect("f", 5, 3, 12, 7)
        back = rect("b", 20, 10, 40, 30, display="back")
        self.assertEqual(self.draw({"application_name": "frames", "elements": [front, back]}).status, 200)
        want_front = rect_mask(5, 3, 12, 7)
        self.assertTrue(wait_for(lambda: front_mask(self.panel("front")) == want_front, 10))
        self.assertEqual(front_mask(self.screen(0)), want_front)
        # The back panel may show more than the drawing (the canvas's own
        # marks): the frame and the panel agree on every lit pixel
        inside = rect_mask(20, 10, 40, 30, BACK_W, BACK_H)

        def back_agrees():
            grey = self.screen(1)
            lit = [g > 0 for g in self.panel("back")]
            return [g > 0 for g in grey] == lit and all(grey[i] == 15 for i in range(len(grey)) if inside[i])

        self.assertTrue(wait_for(back_agrees, 10))
        grey = self.screen(1)
        # The first pixel of a pair is the low nibble: the rectangle's left
        # edge at an even x starts at the low half of its byte
        self.assertEqual((grey[10 * BACK_W + 19], grey[10 * BACK_W + 20]), (0, 15))

    def test_screen_wants_one_display_digit(self):
        for query in ("", "?display=", "?display=2", "?display=00", "?display=a", "?other=0"):
            with self.subTest(query=query):
                self.assert_error(self.get("/api/screen" + query), 400, "Wrong display")

    # --- drawing ---

    def test_a_drawing_shows_on_the_front_panel_until_deleted(self):
        r = self.draw({"application_name": "painter", "elements": [rect("box", 3, 4, 10, 6)]})
        self.assertEqual((r.status, r.body), (200, b'{"result":"OK"}\n'))
        want = rect_mask(3, 4, 10, 6)
        self.assertTrue(wait_for(lambda: front_mask(self.panel("front")) == want, 10))
        # Refused whole: the good element of a bad request never shows; a
        # later good request of the same app shows alone
        r = self.draw({"application_name": "painter",
                       "elements": [rect("other", 40, 2, 8, 8), {"id": "bad", "type": "text", "text": "x"}]})
        self.assertEqual(r.status, 400, r)
        self.assertIn(b'Element \\"bad\\": \\"font\\" is required', r.body)
        self.assertEqual(self.draw({"application_name": "painter", "elements": [rect("box", 20, 1, 4, 4)]}).status,
                         200)
        moved = rect_mask(20, 1, 4, 4)
        self.assertTrue(wait_for(lambda: front_mask(self.panel("front")) == moved, 10))
        r = request(self.port, "DELETE", "/api/display/draw", API,
                    json.dumps({"application_name": "painter", "element_ids": ["box"]}))
        self.assertEqual(r.status, 200, r)
        self.assertTrue(wait_for(lambda: front_mask(self.panel("front")) != moved, 10))

    def test_stacking_order_and_the_led_notification(self):
        red, green = ["#FF0000FF"], ["#00FF00FF"]

        def pixel(x, y):
            frame = self.panel("front")
            at = (y * FRONT_W + x) * 3
            return frame[at:at + 3]

        def on_top():
            r, g, _ = pixel(7, 2)
            return "red" if r > g else "green" if g > r else None

        # Without "z_index" each element lies above the ones before it
        first, second = rect("a", 0, 0, 10, 6, fill_colors=red), rect("b", 5, 0, 10, 6, fill_colors=green)
        r = self.draw({"application_name": "stack", "led_notification_color": "#0000FFFF",
                       "elements": [first, second]})
        self.assertEqual(r.status, 200, r)
        self.assertTrue(wait_for(lambda: on_top() == "green", 10), pixel(7, 2))
        # The status lights play the notification once the drawing is shown
        lights = self.dev.control("status_lights")
        self.assertIn("preset=Notification", lights)
        self.assertIn("color=0000ff", lights.lower())
        # An explicit index above the counter's puts the first on top
        r = self.draw({"application_name": "stack", "elements": [dict(first, z_index=15), second]})
        self.assertEqual(r.status, 200, r)
        self.assertTrue(wait_for(lambda: on_top() == "red", 10), pixel(7, 2))

    def test_the_documented_drawing_examples_draw(self):
        with open(os.path.join(os.path.dirname(__file__), "../../docs/http_api.md")) as f:
            doc = f.read()
        section = doc[doc.index("## Drawing on the panels"):]
        block = section[section.index("```"):]
        block = block[:block.index("```", 3)]
        block = block.replace("'$(($(date +%s) + 300))'", str(int(time.time()) + 300))
        bodies = re.findall(r"-X POST \$D/display/draw -d '(.*?)'\n", block, re.S)
        self.assertEqual(len(bodies), 6)
        for text in bodies:
            body = json.loads(text)
            with self.subTest(element=body["elements"][0]["type"]):
                r = self.draw(body)
                self.assertEqual(r.status, 200, r)
        r = request(self.port, "DELETE", "/api/display/draw", API, json.dumps({"application_name": "demo"}))
        self.assertEqual(r.status, 200, r)

    def test_draw_refusals(self):
        text = {"id": "t", "type": "text", "text": "hi", "font": "tiny"}
        app = {"application_name": "refusals"}

        def body(**keys):
            return dict(app, **keys)

        xpm_73 = "! XPM2\n73 16 1 1\n. c #FFFFFF\n" + ("." * 73 + "\n") * 16

        def el(ident, key, rule):
            return 'Element %s: "%s" %s' % (ident if isinstance(ident, int) else '"%s"' % ident, key, rule)

        fonts = "must be one of tiny, small, normal, condensed, bold, large, extra_large, global"
        colour = 'must be a colour "#RRGGBBAA" (red, green, blue, alpha in hex)'
        rows = [
            ({}, 400, "Missing application_name"),
            ({"application_name": 7, "elements": [text]}, 400, "Missing application_name"),
            ("not json", 400, "Missing application_name"),
            (body(priority=0, elements=[text]), 400, "Priority must be >= 1"),
            (body(priority=100.9, elements=[dict(text, font="bogus")]), 400, el("t", "font", fonts)),
            (body(priority=101, elements=[text]), 400, "Priority must be <= 100"),
            (body(priority="high", elements=[text]), 400, "Priority must be a number"),
            (body(led_notification_color="red", elements=[text]), 400, "Invalid LED notification color"),
            (body(), 400, "Missing or invalid elements array"),
            (body(elements="[]"), 400, "Missing or invalid elements array"),
            (body(elements=[]), 400, "Elements array is empty"),
            (body(elements=[dict(text, id=str(i)) for i in range(101)]), 400, "Elements number limit exceeded"),
            (body(elements=[text, "t2"]), 400, "Element 2 is not an object"),
            (body(elements=[dict(text, font="huge")]), 400, el("t", "font", fonts)),
            (body(elements=[{"id": "t", "type": "text", "text": "hi"}]), 400, el("t", "font", "is required, one of "
                                                                                  + fonts[len("must be one of "):])),
            (body(elements=[dict(text, id=5)]), 400, el(1, "id", "must be a string")),
            (body(elements=[dict(text, type="circle")]), 400,
             el("t", "type", "must be one of text, image, animation, rectangle, countdown, xpmbitmap")),
            (body(elements=[dict(text, timeout=5, display_until="1700000000")]), 400,
             el("t", "display_until", 'cannot be given with a "timeout"')),
            (body(elements=[dict(text, timeout=2 ** 32)]), 400,
             el("t", "timeout", "must be an integer of at most 4294967295")),
            (body(elements=[dict(text, display_until="soon")]), 400,
             el("t", "display_until", "must be a string of a decimal Unix time in seconds")),
            (body(elements=[dict(text, z_index=-1)]), 400, el("t", "z_index", "must be an integer from 0 to 2147483647")),
            (body(elements=[dict(text, x=40000)]), 400, el("t", "x", "must be an integer from -32768 to 32767")),
            (body(elements=[dict(text, y="2")]), 400, el("t", "y", "must be an integer from -32768 to 32767")),
            (body(elements=[dict(text, align="middle")]), 400,
             el("t", "align", "must be one of top_left, top_mid, top_right, bottom_left, bottom_mid, bottom_right, "
                              "mid_left, mid_right, center")),
            (body(elements=[dict(text, display="side")]), 400, el("t", "display", "must be one of front, back")),
            (body(elements=[dict(text, color="#FFF")]), 400, el("t", "color", colour)),
            (body(elements=[dict(text, color="#FF0000")]), 400, el("t", "color", colour)),
            (body(elements=[dict(text, width=0)]), 400, el("t", "width", "must be an integer from 1 to 32767")),
            (body(elements=[dict(rect("r", 0, 0, 4, 4), fill="gradient_h", fill_colors=["#FF0000FF"])]), 400,
             el("r", "fill_colors", "takes two colours, or none, with a gradient")),
            (body(elements=[dict(rect("r", 0, 0, 4, 4), fill_colors=["#FF0000FF", "#00FF00FF"])]), 400,
             el("r", "fill_colors", 'takes one colour with "fill" "solid"')),
            (body(elements=[dict(rect("r", 0, 0, 4, 4), width=0)]), 400,
             el("r", "width", "must be an integer from 1 to 32767")),
            (body(elements=[{"id": "r", "type": "rectangle", "width": 4}]), 400, el("r", "height", "is required")),
            (body(elements=[{"id": "c", "type": "countdown", "timestamp": "1700000000", "direction": "up",
                             "show_hours": "always"}]), 400,
             el("c", "direction", "must be one of time_left, time_since")),
            (body(elements=[{"id": "x", "type": "xpmbitmap", "data": xpm_73}]), 400,
             "XPM image exceeds display dimensions 72x16."),
            (body(elements=[{"id": "x", "type": "xpmbitmap", "data": "nonsense"}]), 400,
             "Failed to parse XPM header."),
            (body(elements=[{"id": "i", "type": "image", "path": "a.image", "stock_path": "b.image"}]), 400,
             el("i", "path", 'or "stock_path": exactly one is required')),
            (body(elements=[{"id": "i", "type": "image", "path": "../../../bkp/a.image"}]), 400,
             el("i", "path", "is not a usable file name")),
            (body(elements=[{"id": "i", "type": "image", "stock_path": "images/.."}]), 400,
             el("i", "stock_path", "is not a usable file name")),
            (body(elements=[{"id": "i", "type": "animation", "stock_path": "x/"}]), 400,
             el("i", "stock_path", "is not a usable file name")),
            ({"application_name": "../../..", "elements": [{"id": "i", "type": "image", "path": "a.image"}]}, 400,
             el("i", "path", "is not a usable file name")),
            (body(elements=[{"id": "i", "type": "image", "stock_path": "none.image"}]), 400,
             "Failed to decode image /ext/apps_assets/shared/images/none.image."),
            (body(elements=[{"id": "i", "type": "image", "path": "big.png"}]), 400,
             "Image /ext/user_assets/refusals/big.png exceeds display dimensions 72x16."),
            (body(elements=[{"id": "i", "type": "image", "path": "big.png", "display": "back"}]), 200, None),
        ]
        upload = "/api/assets/upload?application_name=refusals&file=big.png"
        self.assertEqual(request(self.port, "POST", upload, API, png(80, 20)).status, 200)
        for payload, status, error in rows:
            with self.subTest(payload=str(payload)[:120]):
                r = self.draw(payload)
                if error is None:
                    self.assertEqual(r.status, status, r)
                else:
                    self.assert_error(r, status, error)
        # The image drawn last is open while the canvas shows it: its
        # elements go first, and the files once the canvas let go of them.
        self.assertEqual(request(self.port, "DELETE", "/api/display/draw?application_name=refusals", API).status, 200)
        self.assertTrue(wait_for(lambda: request(self.port, "DELETE", "/api/assets/upload?application_name=refusals",
                                                 API).status == 200, 10))

    def test_draw_kinds_and_limits_accepted(self):
        xpm = "! XPM2\n72 16 2 1\n. c #000000\n# c #FF0000\n" + ("#." * 36 + "\n") * 16
        rows = [
            [{"id": "t", "type": "text", "text": "Hi", "font": "tiny", "color": "#00FF00FF", "scroll_rate": 60}],
            [{"id": "i", "type": "image", "stock_path": "anything/checkmark_front_8x8.image", "opacity": 50}],
            [{"id": "a", "type": "animation", "stock_path": "spinner_front_8x8.anim", "loop": True}],
            [{"id": "c", "type": "countdown", "timestamp": str(int(time.time()) + 90), "direction": "time_left",
              "show_hours": "when_non_zero"}],
            [{"id": "x", "type": "xpmbitmap", "data": xpm}],
            [dict(rect("g", 0, 0, 30, 10), fill="gradient_v", fill_colors=["#FF0000FF", "#0000FFFF"])],
            [rect("r%d" % i, i % 72, i // 72, 1, 1) for i in range(100)],
        ]
        for elements in rows:
            with self.subTest(kind=elements[0]["type"], count=len(elements)):
                r = self.draw({"application_name": "kinds", "elements": elements})
                self.assertEqual((r.status, r.body), (200, b'{"result":"OK"}\n'), r)
                self.assertEqual(request(self.port, "DELETE", "/api/display/draw?application_name=kinds", API).status,
                                 200)

    def test_a_lower_priority_draw_waits_then_is_refused(self):
        self.assertEqual(self.draw({"application_name": "high", "priority": 100,
                                    "elements": [rect("h", 0, 0, 4, 4)]}).status, 200)
        low = {"application_name": "low", "priority": 1, "elements": [rect("l", 8, 0, 4, 4)]}
        self.assert_error(self.draw(low), 409, "Not drawn due to low priority")
        # A client that leaves while its draw waits: the device goes on
        raw = json.dumps(low).encode()
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.sendall(b"POST /api/display/draw HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(raw) + raw)
        self.assertEqual(self.get("/api/status/system").status, 200)

    def test_delete_refusals(self):
        rows = [
            ("?application_name=a", {"application_name": "a"}),
            ("", {"element_ids": "a"}),
            ("", {"element_ids": [1]}),
            ("", {"application_name": 3}),
            ("", [1]),
            ("", "not json"),
            ("?application_name=" + "a" * 64, None),
            ("?application_name=deleter", {"element_ids": ["never-drawn"]}),
            ("?application_name=deleter%00x", None),
        ]
        self.assertEqual(self.draw({"application_name": "deleter", "elements": [rect("d", 0, 0, 2, 2)]}).status, 200)
        for query, payload in rows:
            with self.subTest(query=query, payload=payload):
                body = "" if payload is None else payload if isinstance(payload, str) else json.dumps(payload)
                self.assert_error(request(self.port, "DELETE", "/api/display/draw" + query, API, body), 400,
                                  "Bad Request")

    def test_brightness(self):
        def value():
            return self.get("/api/display/brightness").json()["value"]

        self.assertEqual(value(), "auto")
        for query in ("?value=101", "?value=-1", "?value=abc", "?value=", "", "?value=40x", "?value=100000",
                      "?value=4%200"):
            with self.subTest(query=query):
                self.assert_error(request(self.port, "POST", "/api/display/brightness" + query, API), 400,
                                  "Bad Request")
        self.assertEqual(value(), "auto")
        self.assertEqual(request(self.port, "POST", "/api/display/brightness?value=40", API).status, 200)
        self.assertTrue(wait_for(lambda: value() == "40", 5))
        self.assertEqual(request(self.port, "POST", "/api/display/brightness?value=auto", API).status, 200)
        self.assertTrue(wait_for(lambda: value() == "auto", 5))

    # --- storage ---

    def storage(self, method, route, query, body=b""):
        return request(self.port, method, "/api/storage/" + route + query, API, body)

    def listing(self, path):
        r = self.storage("GET", "list", "?path=" + path)
        self.assertEqual(r.status, 200, r)
        return {e["name"]: e for e in r.json()["list"]}

    def test_storage_round_trip(self):
        self.assertEqual(self.storage("POST", "mkdir", "?path=/ext/trip/deep/er").status, 200)
        self.assertEqual(self.storage("POST", "write", "?path=/ext/trip/a.txt", b"hello").status, 200)
        self.assertEqual(self.storage("POST", "write", "?path=/ext/trip/a.txt&append=1", b" world").status, 200)
        r = self.storage("GET", "read", "?path=/ext/trip/a.txt")
        self.assertEqual((r.status, r.body), (200, b"hello world"))
        self.assertEqual(r.headers["content-disposition"], 'attachment; filename="a.txt"')
        self.assertEqual(r.headers["content-type"], "application/octet-stream")
        self.assertEqual(self.storage("POST", "write", "?path=/ext/trip/a.txt&append=0", b"new").status, 200)
        self.assertEqual(self.storage("GET", "read", "?path=/ext/trip/a.txt").body, b"new")
        self.assertEqual(self.listing("/ext/trip/"),
                         {"a.txt": {"type": "file", "name": "a.txt", "size": 3},
                          "deep": {"type": "dir", "name": "deep"}})
        self.assertEqual(self.storage("POST", "rename", "?path=/ext/trip/a.txt&new_path=/ext/trip/deep/b.txt").status,
                         200)
        self.assertEqual(sorted(self.listing("/ext/trip/deep")), ["b.txt", "er"])
        root = self.listing("/ext/")
        self.assertIn("apps_assets", root)
        self.assertEqual(root["trip"]["type"], "dir")
        usage = self.storage("GET", "status", "").json()
        self.assertEqual(list(usage), ["used_bytes", "free_bytes", "total_bytes"])
        self.assertEqual(usage["used_bytes"] + usage["free_bytes"], usage["total_bytes"])
        self.assertEqual(self.storage("DELETE", "remove", "?path=/ext/trip").status, 200)
        self.assertNotIn("trip", self.listing("/ext"))

    def test_hostile_paths_are_refused(self):
        self.assertEqual(self.storage("POST", "write", "?path=/ext/keep.txt", b"keep").status, 200)
        before = sorted(self.dev.card.listdir("/bkp"))
        hostile = [
            "/ext/../bkp/x", "/ext/%2e%2e/bkp/x", "/ext/%2E%2E/bkp/x", "/ext/%252e%252e/bkp/x", "/ext/..%2fbkp",
            "/ext%5c..%5cbkp%5cx", "/ext/a%5cb", "/bkp/x", "/etc/passwd", "/extra/x", "ext/x", "/ext/a%00b",
            "/data/x", "/" + "e" * 70, "/ext/" + "a" * 60, "",
        ]
        for path in hostile:
            for method, route, query, body in [
                ("GET", "list", "?path=" + path, b""),
                ("GET", "read", "?path=" + path, b""),
                ("POST", "write", "?path=" + path, b"evil"),
                ("POST", "write", "?path=" + path + "&append=1", b"evil"),
                ("POST", "mkdir", "?path=" + path, b""),
                ("DELETE", "remove", "?path=" + path, b""),
                ("POST", "rename", "?path=/ext/keep.txt&new_path=" + path, b""),
                ("POST", "rename", "?path=" + path + "&new_path=/ext/moved.txt", b""),
            ]:
                with self.subTest(route=route, path=path, query=query):
                    r = self.storage(method, route, query, body)
                    self.assert_error(r, 400, "Bad Request")
        # Nor the partition's own root
        for method, route, query in [("DELETE", "remove", "?path=/ext/"), ("POST", "write", "?path=/ext"),
                                     ("POST", "rename", "?path=/ext&new_path=/ext/x")]:
            with self.subTest(route=route, query=query):
                self.assert_error(self.storage(method, route, query, b"x"), 400, "Bad Request")
        self.assertEqual(self.storage("GET", "read", "?path=/ext/keep.txt").body, b"keep")
        self.assertEqual(sorted(self.dev.card.listdir("/bkp")), before)
        self.assertNotIn("moved.txt", self.listing("/ext"))
        self.assertEqual(self.storage("DELETE", "remove", "?path=/ext/keep.txt").status, 200)

    def test_storage_refusals(self):
        self.assertEqual(self.storage("POST", "write", "?path=/ext/r.txt", b"old").status, 200)
        # A bad append value is refused from the head alone, before any body
        head = b"POST /api/storage/write?path=/ext/r.txt&append=2 HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n"
        r = device.exchange(self.port, head, check_closed=True)
        self.assertEqual((r.status, r.closed), (400, True), r)
        rows = [
            ("GET", "read", "?path=/ext/apps_assets"),
            ("GET", "read", "?path=/ext/missing.txt"),
            ("GET", "read", "?path=/ext/a%22b"),
            ("GET", "list", "?path=/ext/r.txt"),
            ("GET", "list", ""),
            ("POST", "rename", "?path=/ext/missing.txt&new_path=/ext/x.txt"),
            ("POST", "rename", "?path=/ext/r.txt"),
        ]
        for method, route, query in rows:
            with self.subTest(route=route, query=query):
                self.assert_error(self.storage(method, route, query), 400, "Bad Request")
        r = self.storage("GET", "write", "?path=/ext/r.txt")
        self.assertEqual((r.status, r.headers.get("allow")), (405, "POST"))
        self.assertEqual(self.storage("GET", "read", "?path=/ext/r.txt").body, b"old")
        self.assertEqual(self.storage("DELETE", "remove", "?path=/ext/r.txt").status, 200)

    def test_asset_names(self):
        rows = [
            ("app1", "appmeta/manifest.json", 200),
            ("My_App_2.0", "a", 200),
            # The app id rule of the runner: no "-"
            ("My_App-2.0", "a", 400),
            ("app1", "/a", 400),
            ("app1", "a/", 400),
            ("app1", "a//b", 400),
            ("app1", "a/../b", 400),
            ("app1", "..", 400),
            ("app1", ".", 400),
            ("app1", "a/./b", 400),
            ("app1", "a%5cb", 400),
            ("app1", "a b", 400),
            ("app1", "f" * 64, 200),
            ("app1", "f" * 65, 400),
            ("a" * 32, "a", 200),
            ("a" * 33, "a", 400),
            (".", "a", 400),
            ("..", "a", 400),
            ("a/b", "a", 400),
            ("", "a", 400),
            ("app1", "", 400),
            # An encoded NUL does not cut a name short
            ("app1%00x", "a", 400),
            ("app1", "a%00b", 400),
        ]
        for app, name, status in rows:
            with self.subTest(app=app, file=name):
                r = request(self.port, "POST", "/api/assets/upload?application_name=%s&file=%s" % (app, name), API,
                            b"{}")
                self.assertEqual(r.status, status, r)
        # Replaced, not appended
        r = request(self.port, "POST", "/api/assets/upload?application_name=app1&file=appmeta/manifest.json", API,
                    b'{"n":2}')
        self.assertEqual(r.status, 200)
        self.assertEqual(self.storage("GET", "read", "?path=/ext/user_assets/app1/appmeta/manifest.json").body,
                         b'{"n":2}')
        for app in ("..", ".", "", "a" * 40, "app1%00x"):
            with self.subTest(delete=app):
                self.assert_error(request(self.port, "DELETE", "/api/assets/upload?application_name=" + app, API),
                                  400, "Bad Request")
        for app in ("app1", "My_App_2.0", "a" * 32):
            self.assertEqual(request(self.port, "DELETE", "/api/assets/upload?application_name=" + app, API).status,
                             200)
        self.assert_error(request(self.port, "DELETE", "/api/assets/upload?application_name=app1", API), 503,
                          "File delete failed")
        # Only the factory contents' example apps are left.
        self.assertEqual(sorted(self.listing("/ext/user_assets")), ["counter", "json_value"])

    # --- query values longer than their fields ---

    def test_oversized_version_and_token_queries_are_refused(self):
        ws = {"Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Upgrade": "websocket", "Connection": "Upgrade",
              "Sec-WebSocket-Version": "13"}
        r = request(self.port, "GET", "/api/status?x-api-sem-ver=27.5.0.0.0", ws)
        self.assert_error(r, 400, "Bad Request")
        r = request(self.port, "GET", "/api/status?x-api-token=" + "A" * 40, ws)
        self.assert_error(r, 403, "Forbidden")


class FullCard(unittest.TestCase):
    """A card with no room left: an upload is refused for want of storage
    (507), not as an overload of the network stack (508), and a setting the
    device cannot keep is not answered as kept."""

    @classmethod
    def setUpClass(cls):
        def fill(card):
            # More than the partition holds: the tool writes what fits.
            try:
                card.write("filler.bin", bytes(16 << 20))
            except OSError:
                pass
        cls.dev = device.Device(prepare=fill, args=["--ext-size", "16"])
        # The filler leaves the last cluster or so, which the boot's own
        # writes take a moment after the doors open

        def full():
            r = request(cls.dev.usb_http, "GET", "/api/storage/status?path=/ext", API)
            return r.status == 200 and r.json()["free_bytes"] == 0
        try:
            cls.dev.wait(full, "a full card", 30)
        except AssertionError:
            cls.dev.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def test_upload_to_a_full_card_answers_507(self):
        r = request(self.dev.usb_http, "POST", "/api/storage/write?path=/ext/more.bin", API, b"x" * 65536)
        self.assertEqual((r.status, r.body), (507, device.error_body("Failed to write file chunk")), r)
        self.assertEqual(r.headers.get("connection"), "close")

    def test_a_volume_that_cannot_be_stored_answers_500(self):
        r = request(self.dev.usb_http, "POST", "/api/audio/volume?volume=37&silent=1", API)
        self.assertEqual((r.status, r.body), (500, device.error_body("Volume could not be saved")), r)
        # It still applies until the next start
        self.assertEqual(request(self.dev.usb_http, "GET", "/api/audio/volume", API).json(), {"volume": 37})


if __name__ == "__main__":
    unittest.main()
