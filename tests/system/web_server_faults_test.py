"""The web server and the API under faults and hostile clients, through the
device's doors: the private files out of reach of a token holder on the
Wi-Fi door, revocations and mints that survive a power cut, uploads that
are cut off or sent in chunks, slow and oversized request heads, and
"Connection: close"."""
import io
import json
import os
import selectors
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import device  # noqa: E402
from device import error_body, free_heap, request, wait_for  # noqa: E402

API = {"X-API-Sem-Ver": "27.5.0"}
KEY = "2468"
JOURNAL = "apps_data/web_server/uploads"
# The server closes a connection whose request head has not arrived by then.
HEAD_TIMEOUT_S = 10.0


def read_until_closed(sock, seconds):
    """What the server sends until it closes, and whether it closed."""
    deadline = time.monotonic() + seconds
    data = b""
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return data, False
        except ConnectionResetError:
            return data, True
        if not chunk:
            return data, True
        data += chunk
    return data, False


def contents(path):
    with open(path, "rb") as f:
        return f.read()


def power_cycle(dev):
    """Cuts the power through the control socket and waits for the next
    boot's doors (a device on Wi-Fi)."""
    boots = dev.console().count(BOOT_MARK)
    assert dev.control("power cycle") == "ok"
    dev.wait(lambda: dev.console().count(BOOT_MARK) > boots, "the next boot", device.BOOT_S)
    dev.wait(lambda: dev.answers(dev.usb_http), "the USB door after the boot", device.BOOT_S)
    # The Wi-Fi door answers once the device has joined again
    dev.wait(lambda: dev.answers(dev.wifi_http), "the Wi-Fi door after the boot", device.BOOT_S)


# Written once at each boot.
BOOT_MARK = "Boot mode "


class PrivateFilesAndTokens(unittest.TestCase):
    """One device on both doors in key mode: the Wi-Fi door with a token."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device(wifi=True)
        cls.usb = cls.dev.usb_http
        cls.wifi = cls.dev.wifi_http
        r = request(cls.usb, "POST", "/api/access?mode=key&key=" + KEY)
        assert r.status == 200, r

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def mint(self, name="laptop"):
        r = request(self.usb, "POST", "/api/access/tokens", API, json.dumps({"name": name}))
        self.assertEqual(r.status, 200, r)
        return r.json()

    def test_private_files_are_refused_on_the_wifi_door_and_served_on_the_usb_door(self):
        token = {"X-API-Token": self.mint()["token"], **API}
        # The token is good: each 403 below is the private file's
        r = request(self.wifi, "GET", "/api/storage/list?path=/ext", token)
        self.assertEqual(r.status, 200, r)
        private = [
            "/ext/apps_data/web_server/access.json",
            "/ext/apps_data/tokens/access.json",
            "/ext/apps_data/wifi/settings.json",
            "/ext/apps_data/mqtt/state.json",
            "/ext/apps_data/mqtt/settings.json",
            "/ext/apps_data/sysctl/settings.json",
            # The same files under the names the card also finds them by
            "/ext/APPS_DATA/Web_Server/access.json",
            "/ext//apps_data/wifi//settings.json",
            "/ext/apps_data/sysctl./settings.json",
            "/ext/apps_data/tokens%20/access.json",
            "/ext/apps_data/web_server/access.json.bak",
        ]
        before = {p: self.dev.card.read_bytes(p) for p in
                  ("apps_data/web_server/access.json", "apps_data/wifi/settings.json")}
        forbidden = error_body("Forbidden")
        for path in private:
            for method, route, body in [("GET", "/api/storage/read?path=", b""),
                                        ("POST", "/api/storage/write?path=", b'{"access_mode":1}'),
                                        ("DELETE", "/api/storage/remove?path=", b""),
                                        ("POST", "/api/storage/mkdir?path=", b""),
                                        ("POST", "/api/storage/rename?new_path=/ext/stolen&path=", b""),
                                        ("POST", "/api/storage/rename?path=/ext/x.json&new_path=", b"")]:
                with self.subTest(path=path, route=route):
                    r = request(self.wifi, method, route + path, token, body)
                    self.assertEqual((r.status, r.body), (403, forbidden), r)
        for directory in ["/ext/apps_data/wifi", "/ext/apps_data/MQTT/"]:
            r = request(self.wifi, "GET", "/api/storage/list?path=" + directory, token)
            self.assertEqual(r.status, 403, r)
        # A directory that holds private files neither goes nor moves
        for method, route in [("DELETE", "/api/storage/remove?path=/ext/apps_data"),
                              ("POST", "/api/storage/rename?path=/ext/apps_data&new_path=/ext/mine"),
                              ("POST", "/api/storage/rename?path=/ext/mine&new_path=/ext/Apps_Data")]:
            self.assertEqual(request(self.wifi, method, route, token).status, 403, route)
        for rel, data in before.items():
            self.assertEqual(self.dev.card.read_bytes(rel), data, rel)
        self.assertFalse(self.dev.card.exists("stolen"))

        # Everything else stays the token holder's, the rest of apps_data too
        r = request(self.wifi, "POST", "/api/storage/write?path=/ext/apps_data/notes/a.txt", token, b"mine")
        self.assertEqual(r.status, 200, r)
        self.assertEqual(request(self.wifi, "GET", "/api/storage/read?path=/ext/apps_data/notes/a.txt", token).body,
                         b"mine")
        names = [e["name"] for e in
                 request(self.wifi, "GET", "/api/storage/list?path=/ext/apps_data", token).json()["list"]]
        self.assertIn("wifi", names)
        # The USB cable is trusted with them
        r = request(self.usb, "GET", "/api/storage/read?path=/ext/apps_data/wifi/settings.json", API)
        self.assertEqual((r.status, r.body), (200, before["apps_data/wifi/settings.json"]))

    def test_the_page_the_trust_store_and_the_server_settings_are_read_only_on_the_wifi_door(self):
        token = {"X-API-Token": self.mint("side doors")["token"], **API}
        files = ["apps_assets/web_server/www/app.js", "apps_assets/web_server/www/app.js.gz",
                 "apps_assets/shared/ca/cacert.pem", "apps_data/updater/settings.json",
                 "apps_data/time/settings.json", "apps_data/usb_srv/settings.json"]
        before = {rel: self.dev.card.read_bytes(rel) for rel in files}
        forbidden = error_body("Forbidden")
        targets = ["/ext/" + rel for rel in files] + [
            "/ext/apps_assets/web_server/www/new.js",  # a file the page would load
            "/ext/APPS_ASSETS/web_server/www//app.js.",
            "/ext/apps_data/ble/settings.json",
            "/ext/apps_data/usb_network/settings.json",  # older firmware's folder, moved at start
        ]
        for path in targets:
            for method, route in [("POST", "/api/storage/write?path="),
                                  ("POST", "/api/storage/write?append=1&path="),
                                  ("DELETE", "/api/storage/remove?path="),
                                  ("POST", "/api/storage/mkdir?path="),
                                  ("POST", "/api/storage/rename?new_path=/ext/moved&path="),
                                  ("POST", "/api/storage/rename?path=/ext/apps_data/notes/a.txt&new_path=")]:
                with self.subTest(path=path, route=route):
                    r = request(self.wifi, method, route + path, token, b"alert(1)")
                    self.assertEqual((r.status, r.body), (403, forbidden), r)
        # Nor the folders that hold them
        for method, route in [("DELETE", "/api/storage/remove?path=/ext/apps_assets"),
                              ("POST", "/api/storage/rename?path=/ext/apps_assets/shared&new_path=/ext/mine")]:
            self.assertEqual(request(self.wifi, method, route, token).status, 403, route)
        for rel, data in before.items():
            self.assertEqual(self.dev.card.read_bytes(rel), data, rel)
        self.assertFalse(self.dev.card.exists("apps_assets/web_server/www/new.js"))
        # Reading them stays open, and the USB cable may change them
        r = request(self.wifi, "GET", "/api/storage/read?path=/ext/apps_assets/shared/ca/cacert.pem", token)
        self.assertEqual((r.status, r.body), (200, before["apps_assets/shared/ca/cacert.pem"]))
        page = request(self.wifi, "GET", "/app.js", {"Accept-Encoding": "identity"})
        self.assertEqual(page.body, before["apps_assets/web_server/www/app.js"])
        path = "/api/storage/write?path=/ext/apps_assets/web_server/www/app.js"
        self.assertEqual(request(self.usb, "POST", path, API, before["apps_assets/web_server/www/app.js"]).status, 200)

    def test_a_tokens_last_use_reaches_the_card_at_the_next_flush(self):
        token = self.mint("flushed")

        def last_used():
            with io.StringIO(self.dev.card.read("apps_data/tokens/access.json")) as f:
                return {t["owner"]: t["last_used_at"] for t in json.load(f)["tokens"]}.get("flushed")
        # On the card from the mint on, never used
        self.assertEqual(last_used(), "0")
        r = request(self.wifi, "GET", "/api/access/tokens", {"X-API-Token": token["token"]})
        self.assertEqual(r.status, 200, r)
        # Only the use waits for the flush, every 30 s
        self.assertTrue(wait_for(lambda: last_used() != "0", 40, step=0.5), last_used())

    def test_revokes_and_mints_survive_a_power_cut_right_after_the_reply(self):
        kept, revoked, cleared = self.mint("kept"), self.mint("revoked"), None

        def status(token):
            return request(self.wifi, "GET", "/api/access/tokens", {"X-API-Token": token["token"]}).status

        self.assertEqual(request(self.usb, "DELETE", "/api/access/tokens/" + revoked["short_id"]).status, 200)
        power_cycle(self.dev)
        self.assertEqual((status(kept), status(revoked)), (200, 403))
        # The file on the card is whole JSON, written by a rename
        with io.StringIO(self.dev.card.read("apps_data/tokens/access.json")) as f:
            owners = [t["owner"] for t in json.load(f)["tokens"]]
        self.assertIn("kept", owners)
        self.assertNotIn("revoked", owners)
        self.assertFalse(self.dev.card.exists("apps_data/tokens/access.json.tmp"))

        cleared = self.mint("minted before a cut")
        power_cycle(self.dev)
        self.assertEqual(status(cleared), 200)
        self.assertEqual(request(self.usb, "DELETE", "/api/access/tokens").status, 200)
        power_cycle(self.dev)
        self.assertEqual((status(kept), status(cleared)), (403, 403))


class AcknowledgedWrites(unittest.TestCase):
    """Writes answered before the service stores them: stored once a read
    of the same route shows them, whatever cuts the power then."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device(wifi=True)
        cls.usb = cls.dev.usb_http

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def test_a_write_a_read_has_shown_survives_a_cut_right_after(self):
        path = "/api/vexa/profiles/custom"
        r = wait_for(lambda: (lambda r: r if r.status == 200 else None)(request(self.usb, "GET", path, API)), 30)
        self.assertIsNotNone(r, "the timer service did not answer")
        profile = r.json()
        for round_ in range(2):
            with self.subTest(round=round_):
                changed = json.loads(json.dumps(profile))
                changed["timer_settings"] = {"type": "SIMPLE", "total_time_ms": 60000 * (7 + round_)}
                changed["profile_timestamp_ms"] = int(time.time() * 1000)  # newer than the stored one
                self.assertEqual(request(self.usb, "PUT", path, API, json.dumps(changed)).status, 200)
                brightness = "%d" % (31 + round_)
                self.assertEqual(request(self.usb, "POST", "/api/display/brightness?value=" + brightness, API).status,
                                 200)
                # The timer takes its messages in order and stores a profile
                # before the next: the read answers once it is stored
                shown = request(self.usb, "GET", path, API).json()
                self.assertEqual(shown["timer_settings"]["total_time_ms"], 60000 * (7 + round_))
                # The brightness state changes after the save
                self.assertTrue(wait_for(lambda: request(self.usb, "GET", "/api/display/brightness", API).json()
                                         == {"value": brightness}, 10, step=0.01))
                power_cycle(self.dev)
                r = wait_for(lambda: (lambda r: r if r.status == 200 else None)(request(self.usb, "GET", path, API)),
                             30)
                self.assertEqual(r.json(), shown)
                self.assertEqual(request(self.usb, "GET", "/api/display/brightness", API).json(),
                                 {"value": brightness})


class Uploads(unittest.TestCase):
    """Uploads through the USB door, and what a cut leaves on the card."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device()
        cls.port = cls.dev.usb_http

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def read(self, path):
        return request(self.port, "GET", "/api/storage/read?path=" + path, API)

    def test_a_chunked_upload_is_refused_with_411_before_any_file_is_touched(self):
        self.assertEqual(request(self.port, "POST", "/api/storage/write?path=/ext/kept.txt", API, b"kept").status, 200)
        for target in ["/ext/kept.txt", "/ext/new_chunked.txt"]:
            raw = ("POST /api/storage/write?path=%s HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "4\r\nlost\r\n0\r\n\r\n" % target).encode()
            r = device.exchange(self.port, raw, check_closed=True)
            self.assertEqual((r.status, r.body, r.closed), (411, error_body("Length Required"), True), r)
        self.assertEqual(self.read("/ext/kept.txt").body, b"kept")
        self.assertEqual(self.read("/ext/new_chunked.txt").status, 400)
        self.assertFalse(self.dev.card.exists("new_chunked.txt.part"))

    def test_a_cut_replace_is_finished_or_undone_at_the_next_start(self):
        # The card as a cut leaves it at each step of a replace, each with
        # its journal entry; written while the device is off
        cases = {
            # name: (files before the start, target afterwards)
            "aside": ({"aside.bin.part.old": b"old", "aside.bin.part": b"new"}, b"new"),
            "writing": ({"writing.bin": b"old", "writing.bin.part": b"ne"}, b"old"),
            "placed": ({"placed.bin": b"new", "placed.bin.part.old": b"old"}, b"new"),
            "back": ({"back.bin.part.old": b"old"}, b"old"),
            "fresh": ({"fresh.bin.part": b"half"}, None),
        }
        self.dev.kill()
        for i, (name, (files, _)) in enumerate(cases.items()):
            for rel, data in files.items():
                self.dev.card.write(rel, data)
            self.dev.card.write("%s/%d.txt" % (JOURNAL, i), "/ext/%s.bin\n" % name)
        # A user's own ".part" file without an entry, and an entry cut short
        self.dev.card.write("mine.part", "user data")
        self.dev.card.write("half.bin", "untouched")
        self.dev.card.write("half.bin.part", "untouched too")
        self.dev.card.write(JOURNAL + "/99.txt", "/ext/half.b")
        self.dev.start()
        for name, (_, want) in cases.items():
            with self.subTest(name=name):
                target = name + ".bin"
                if want is None:
                    self.assertFalse(self.dev.card.exists(target))
                else:
                    self.assertEqual(self.dev.card.read_bytes(target), want)
                self.assertFalse(self.dev.card.exists(target + ".part"))
                self.assertFalse(self.dev.card.exists(target + ".part.old"))
        self.assertEqual(self.dev.card.listdir(JOURNAL), [])
        self.assertEqual(self.dev.card.read_bytes("mine.part"), b"user data")
        self.assertEqual(self.dev.card.read_bytes("half.bin"), b"untouched")

        # A replace that runs whole leaves only the new file and no entry
        big = os.urandom(300000)
        self.assertEqual(request(self.port, "POST", "/api/storage/write?path=/ext/aside.bin", API, big).status, 200)
        self.assertEqual(self.read("/ext/aside.bin").body, big)
        self.assertFalse(self.dev.card.exists("aside.bin.part.old"))
        self.assertEqual(self.dev.card.listdir(JOURNAL), [])

    def test_a_failed_append_to_a_new_path_leaves_no_file(self):
        head = b"POST /api/storage/write?append=1&path=/ext/appended.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n"
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.sendall(head + b"01234")
            time.sleep(0.3)
        self.assertTrue(wait_for(lambda: not self.dev.card.exists("appended.txt"), 10))


def upgrade(port, key, query=""):
    """A WebSocket upgrade of the state stream with `key` as its
    "Sec-WebSocket-Key" (None: no such header); the reply's status and
    whether the server closed after it."""
    head = "GET /api/status/ws%s HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" % query
    if key is not None:
        head += "Sec-WebSocket-Key: %s\r\n" % key
    head += "Sec-WebSocket-Version: 13\r\n\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(head.encode())
        data, closed = read_until_closed(s, 3)
    return int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/1.1 ") else None, closed


class Upgrades(unittest.TestCase):
    """State stream upgrades with handshakes the server refuses, on the USB
    door (no credential) and on the Wi-Fi door in mode "enabled"."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device(wifi=True)
        r = request(cls.dev.usb_http, "POST", "/api/access?mode=enabled")
        assert r.status == 200, r

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def test_a_refused_upgrade_is_answered_400_and_leaves_the_stream_whole(self):
        good = "dGhlIHNhbXBsZSBub25jZQ=="
        # The stream answers once the publisher runs, a little after the door
        self.assertTrue(wait_for(lambda: upgrade(self.dev.usb_http, good)[0] == 101, 20))
        for door in ["usb", "wifi"]:
            port = getattr(self.dev, door + "_http")
            for name, key in [("empty", ""), ("65 bytes", "k" * 65), ("far too long", "k" * 4000)]:
                with self.subTest(door=door, key=name):
                    self.assertEqual(upgrade(port, key), (400, True))
        # The polls that followed found nothing of the stream on those
        # connections: the device runs on, and every slot is free
        time.sleep(2.5)
        streams = []
        try:
            for _ in range(4):
                s = socket.create_connection(("127.0.0.1", self.dev.usb_http), timeout=10)
                streams.append(s)
                s.sendall(("GET /api/status/ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % good).encode())
                self.assertTrue(s.recv(12).startswith(b"HTTP/1.1 101"))
        finally:
            for s in streams:
                s.close()
        self.assertEqual(request(self.dev.usb_http, "GET", "/api/version", API).status, 200)
        self.assertNotIn("[CRASH]", self.dev.console())


def reset_burst(port, count):
    """`count` connections opened at once and then reset by the client (RST,
    not FIN) while the device is still taking them in."""
    linger = struct.pack("ii", 1, 0)
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket()
            sockets.append(s)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
        time.sleep(0.05)
    finally:
        for s in sockets:
            s.close()
    time.sleep(1)


class ResetBursts(unittest.TestCase):
    """Bursts of connections reset by their clients on the USB door's
    command line and web server."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device()

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def test_a_burst_of_resets_leaves_the_device_running(self):
        device.open_shell(self.dev, device.BOOT_S).close()
        boots = self.dev.console().count(BOOT_MARK)
        for name, port in [("command line", self.dev.usb_telnet), ("web server", self.dev.usb_http)]:
            for _ in range(2):
                with self.subTest(door=name):
                    reset_burst(port, 100)
                    # Both doors serve on, on the same boot
                    shell = device.Shell(self.dev.usb_telnet)
                    try:
                        self.assertTrue(shell.read_until(device.PROMPT, 20), name)
                    finally:
                        shell.close()
                    self.assertEqual(request(self.dev.usb_http, "GET", "/api/version", API).status, 200)
        self.assertEqual(self.dev.console().count(BOOT_MARK), boots)
        self.assertNotIn("[CRASH]", self.dev.console())


class Heads(unittest.TestCase):
    """Request heads through the USB door."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device()
        cls.port = cls.dev.usb_http

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def test_connection_close_ends_the_connection_after_the_reply(self):
        r = request(self.port, "GET", "/api/version", {"Connection": "close", **API}, check_closed=True)
        self.assertEqual((r.status, r.closed), (200, True), r)
        r = request(self.port, "GET", "/api/version", {"Connection": "keep-alive, Close", **API}, check_closed=True)
        self.assertEqual((r.status, r.closed), (200, True), r)
        r = request(self.port, "GET", "/api/version", API, check_closed=True)
        self.assertEqual((r.status, r.closed), (200, False), r)

    def test_an_oversized_uri_or_head_is_answered_and_closed(self):
        huge = "x" * (1 << 20)
        for raw, status in [(("GET /api/version?q=%s HTTP/1.1\r\nHost: x\r\n\r\n" % huge).encode(), 414),
                            (("GET /api/version HTTP/1.1\r\nHost: x\r\nX-Big: %s\r\n\r\n" % huge).encode(), 431)]:
            with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
                try:
                    s.sendall(raw)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # closed while the rest was still going out
                data, closed = read_until_closed(s, 8)
            self.assertTrue(data.startswith(b"HTTP/1.1 %d " % status), data[:80])
            self.assertTrue(closed)
        # The door serves on once the rest of the megabyte has drained (a
        # while on a loaded machine and in a sanitizer build)
        self.dev.wait(lambda: self.dev.answers(self.port), "the door after the oversized heads", 30)

    def test_a_paused_body_is_answered_408_and_one_too_large_413(self):
        start = b"POST /api/name HTTP/1.1\r\nHost: x\r\nX-API-Sem-Ver: 27.5.0\r\n"
        cases = [
            # A body the server would buffer, stopped part way
            ("fixed length", start + b"Content-Length: 100\r\n\r\n{\"name\":", 408),
            ("chunked", start + b"Transfer-Encoding: chunked\r\n\r\n8\r\n{\"name\":\r\n", 408),
            ("head only", start + b"Content-Length: 20\r\n\r\n", 408),
            # More than the server buffers: answered at once, nothing read
            ("declared too large", start + b"Content-Length: 50000000\r\n\r\n", 413),
        ]
        for name, raw, status in cases:
            with self.subTest(case=name):
                with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
                    s.sendall(raw)
                    data, closed = read_until_closed(s, HEAD_TIMEOUT_S + 5)
                self.assertTrue(data.startswith(b"HTTP/1.1 %d " % status), data[:80])
                self.assertTrue(closed)
        # A body that keeps coming, however slowly, is served
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            body = b'{"name":"Slow desk"}'
            s.sendall(start + b"Content-Length: %d\r\n\r\n" % len(body))
            for i in range(0, len(body), 4):
                time.sleep(0.5)
                s.sendall(body[i:i + 4])
            data, _ = read_until_closed(s, 5)
        self.assertTrue(data.startswith(b"HTTP/1.1 200 "), data[:80])
        self.assertEqual(request(self.port, "GET", "/api/name", API).json(), {"name": "Slow desk"})

    def test_a_burst_of_connections_is_answered_or_refused_and_none_hangs(self):
        # Two hundred clients at once, each with one request and
        # "Connection: close": each gets its answer, or is refused at once
        # (508, or a reset past the stack's connection limit), and the close. The simulated computer's
        # listener used to queue only two of them, and the rest waited out
        # the host's SYN-ACK retransmissions, some for a quarter of a minute.
        count = 200
        head = b"GET /api/version HTTP/1.1\r\nHost: x\r\nX-API-Sem-Ver: 27.5.0\r\nConnection: close\r\n\r\n"
        selector = selectors.DefaultSelector()
        replies = {}
        sockets = []
        try:
            for i in range(count):
                s = socket.socket()
                sockets.append(s)
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", self.port))
                selector.register(s, selectors.EVENT_WRITE, i)
                replies[i] = b""
            pending = set(range(count))
            deadline = time.monotonic() + 40
            while pending and time.monotonic() < deadline:
                for key, events in selector.select(timeout=1):
                    s, i = key.fileobj, key.data
                    if events & selectors.EVENT_WRITE:
                        try:
                            s.sendall(head)
                        except OSError:
                            replies[i] = b"send failed"
                            pending.discard(i)
                            selector.unregister(s)
                            continue
                        selector.modify(s, selectors.EVENT_READ, i)
                        continue
                    try:
                        chunk = s.recv(65536)
                    except OSError:
                        chunk = b""
                    if chunk:
                        replies[i] += chunk
                    else:
                        # Closed as a client closes once it has its answer
                        pending.discard(i)
                        selector.unregister(s)
                        s.close()
            statuses = [replies[i][:12] for i in range(count)]
            kinds = {st: statuses.count(st) for st in set(statuses)}
            self.assertEqual(sorted(pending), [], "connections with no answer or close after 40 s: %s" % kinds)
            # Past its 128 connections the stack resets a new one before the
            # server sees it (b""): refused at once, as a 508 is
            self.assertLessEqual(set(statuses), {b"HTTP/1.1 200", b"HTTP/1.1 508", b""}, kinds)
            self.assertGreater(kinds.get(b"HTTP/1.1 200", 0), 0, kinds)
        finally:
            selector.close()
            for s in sockets:
                s.close()

    def test_slow_heads_are_closed_within_the_bound_and_others_are_served(self):
        slow = []
        try:
            for _ in range(30):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                s.sendall(b"G")
                slow.append(s)
                time.sleep(0.02)
            started = time.monotonic()
            # A byte a second never completes the head in time
            results = [None] * len(slow)
            while time.monotonic() - started < HEAD_TIMEOUT_S + 8 and None in results:
                for i, s in enumerate(slow):
                    if results[i] is not None:
                        continue
                    s.settimeout(0.01)
                    try:
                        chunk = s.recv(65536)
                        results[i] = chunk if chunk else b"closed"
                        continue
                    except socket.timeout:
                        pass
                    except ConnectionResetError:
                        results[i] = b"closed"
                        continue
                    try:
                        s.send(b"E")
                    except OSError:
                        results[i] = b"closed"
                self.assertEqual(request(self.port, "GET", "/api/version", timeout=5.0).status, 200)
                time.sleep(1.0)
            self.assertNotIn(None, results, "slow connections still open after %d s" % (HEAD_TIMEOUT_S + 8))
            self.assertTrue(all(r.startswith(b"HTTP/1.1 408 ") or r == b"closed" for r in results), results[:3])
        finally:
            for s in slow:
                s.close()
        # An idle connection is closed as well
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            _, closed = read_until_closed(s, HEAD_TIMEOUT_S + 8)
            self.assertTrue(closed)


class Pool(unittest.TestCase):
    """One client holding nearly every connection of the stack."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device(wifi=True)
        cls.dev.wait(lambda: cls.dev.answers(cls.dev.wifi_http), "the Wi-Fi door", device.BOOT_S)

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def test_a_client_holding_many_heads_loses_its_oldest_before_others_are_refused(self):
        # Heads begun and never finished, on the USB door, until the stack
        # is overloaded: that client's own next request is refused
        slow = []
        try:
            refused = None
            while len(slow) < 127 and refused is None:
                s = socket.create_connection(("127.0.0.1", self.dev.usb_http), timeout=10)
                s.sendall(b"GET /api/version HTTP/1.1\r\n")
                slow.append(s)
                time.sleep(0.02)  # all of them well inside the heads' 10 s
                if len(slow) < 90:
                    continue
                try:
                    r = request(self.dev.usb_http, "GET", "/api/version", API, timeout=10)
                except OSError:
                    continue
                if r.status == 508:
                    refused = r
            self.assertIsNotNone(refused, "no refusal with %d connections open" % len(slow))
            # ...another client's are served
            served = [request(self.dev.wifi_http, "GET", "/api/version", API, timeout=5.0).status for _ in range(20)]
            self.assertEqual(served, [200] * 20)
            # The slow client's oldest went to make the room
            self.assertIn("Overloaded: closing the oldest 4", self.dev.console())
            self.assertTrue(read_until_closed(slow[0], 1)[1])
        finally:
            for s in slow:
                s.close()


class Churn(unittest.TestCase):
    """A new connection for every request, on either door."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device(wifi=True)
        # The command line that reads the heap is the USB door's
        cls.dev.wait(lambda: cls.dev.answers(cls.dev.usb_http), "the USB door", device.BOOT_S)

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def test_the_heap_is_back_at_rest_a_second_after_the_clients_leave(self):
        # The networks around the device kept each connection for TCP's wait
        # after the client closed it; that memory is theirs, not the device's
        # (it took the heap down by hundreds of megabytes and restarted the
        # device out of memory).
        # At rest once the start's own work is done
        time.sleep(2)
        rest = free_heap(self.dev.usb_telnet)
        self.assertGreater(rest, 0, "no free heap on the command line")
        descriptors = len(os.listdir("/proc/%d/fd" % self.dev.process.pid))
        for name, port in [("usb", self.dev.usb_http), ("wifi", self.dev.wifi_http)]:
            done = 0
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                self.assertEqual(request(port, "GET", "/api/version", API, timeout=10).status, 200, name)
                done += 1
            time.sleep(1)
            # A megabyte of slack: the log and the services move on
            # meanwhile (the fault took hundreds)
            self.assertGreater(free_heap(self.dev.usb_telnet), rest - 1024 * 1024,
                               "%s: %d requests" % (name, done))
            # Their host sockets close with the connections: the networks
            # skip TCP's ten-second wait, which guards against nothing on
            # their wire (it held thousands of sockets)
            self.dev.wait(lambda: len(os.listdir("/proc/%d/fd" % self.dev.process.pid)) <= descriptors + 2,
                          "the host sockets of the closed connections to close", 3)


class Resets(unittest.TestCase):
    """Connections open on both doors when the device resets or loses power."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device(wifi=True)

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def test_a_reset_closes_every_forwarded_connection(self):
        for command in ["reset", "power cycle"]:
            with self.subTest(command=command):
                self.dev.wait(lambda: self.dev.answers(self.dev.wifi_http), "the Wi-Fi door", device.BOOT_S)
                held = []
                for port in [self.dev.usb_http, self.dev.wifi_http]:
                    s = socket.create_connection(("127.0.0.1", port), timeout=10)
                    s.sendall(b"GET /api/version HTTP/1.1\r\nHost: x\r\n")  # a head not yet complete
                    held.append(s)
                time.sleep(0.3)
                boots = self.dev.console().count(BOOT_MARK)
                self.assertEqual(self.dev.control(command), "ok")
                try:
                    for s in held:
                        _, closed = read_until_closed(s, 8)
                        self.assertTrue(closed, "a connection outlived the %s" % command)
                finally:
                    for s in held:
                        s.close()
                self.dev.wait(lambda: self.dev.console().count(BOOT_MARK) > boots, "the next boot", device.BOOT_S)


class SmallRefusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device()
        cls.port = cls.dev.usb_http

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def test_a_device_name_with_an_encoded_nul_is_refused(self):
        self.assertEqual(request(self.port, "POST", "/api/name", API, '{"name":"Desk"}').status, 200)
        r = request(self.port, "POST", "/api/name", API, '{"name":"Desk\\u0000 evil"}')
        self.assertEqual(r.status, 400, r)
        self.assertEqual(request(self.port, "GET", "/api/name", API).json(), {"name": "Desk"})
        # An escaped backslash before "u0000" is text, not a NUL
        r = request(self.port, "POST", "/api/name", API, '{"name":"A\\\\u0000"}')
        self.assertEqual(r.status, 200, r)
        self.assertEqual(request(self.port, "GET", "/api/name", API).json(), {"name": "A\\u0000"})

    def test_a_nul_in_a_json_body_or_a_token_name_that_is_not_utf8_is_refused(self):
        nul = b'{"application_name":"a\\u0000b","is_enabled":false}'
        for method, path in [("DELETE", "/api/display/draw"), ("POST", "/api/update/autoupdate"),
                             ("POST", "/api/access/tokens")]:
            with self.subTest(path=path):
                self.assertEqual(request(self.port, method, path, API, nul).status, 400)
        self.assertTrue(request(self.port, "GET", "/api/update/autoupdate", API).json()["is_enabled"])
        for name, status in [(b"\xff\xfe", 400), (b"\xc0\xaf", 400), (b"B\xc3\xbcro", 200)]:
            with self.subTest(name=name):
                r = request(self.port, "POST", "/api/access/tokens", API, b'{"name":"' + name + b'"}')
                self.assertEqual(r.status, status, r)
        owners = [t["name"] for t in request(self.port, "GET", "/api/access/tokens", API).json()["tokens"]]
        self.assertEqual(owners, ["B\u00fcro"])

    def test_a_timer_profile_that_breaks_the_rules_is_refused_with_its_reason(self):
        path = "/api/vexa/profiles/custom"
        r = wait_for(lambda: (lambda r: r if r.status == 200 else None)(request(self.port, "GET", path, API)), 30)
        self.assertIsNotNone(r, "the timer service did not answer")
        profile = r.json()
        for change, reason in [({"id": "not-a-card"}, "Invalid card id"),
                               ({"timer_settings": {"type": "SIMPLE", "total_time_ms": 86400001}},
                                "Invalid timer config")]:
            r = request(self.port, "PUT", path, API, json.dumps({**profile, **change}))
            self.assertEqual((r.status, r.body), (400, error_body(reason)), change)
        self.assertEqual(request(self.port, "GET", path, API).json(), profile)

    def test_a_flood_beyond_its_bound_is_refused(self):
        self.assertEqual(self.dev.control("sl-cli flood 1000000000"), "error BYTES must be at most 1048576")
        self.assertEqual(self.dev.control("sl-cli flood 100"), "ok")


if __name__ == "__main__":
    unittest.main()
