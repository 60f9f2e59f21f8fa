"""The web server, the API root and the command line through the device's
doors, as a user's computer reaches them: the USB door (USB trust) and the
Wi-Fi door (network trust) on their forwarded loopback ports."""
import io
import errno
import gzip
import json
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import device  # noqa: E402
from device import request  # noqa: E402

API = {"X-API-Sem-Ver": "27.5.0"}
TOKENS_FILE = "apps_data/tokens/access.json"


def set_access(port, mode, key=None, headers=None):
    query = "mode=" + mode + ("&key=" + key if key is not None else "")
    return request(port, "POST", "/api/access?" + query, headers or {})


class WifiAndUsbDoors(unittest.TestCase):
    """One device on both doors; each test leaves the access mode disabled."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device(wifi=True)
        cls.usb = cls.dev.usb_http
        cls.wifi = cls.dev.wifi_http

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def tearDown(self):
        self.assertEqual(set_access(self.usb, "disabled").status, 200)
        request(self.usb, "DELETE", "/api/access/tokens")

    def mint(self, name="laptop", headers=None):
        r = request(self.usb, "POST", "/api/access/tokens", headers or {}, json.dumps({"name": name}))
        self.assertEqual(r.status, 200, r)
        return r.json()

    def test_access_table_door_by_mode_by_credential(self):
        key = "4711"
        token = None
        # (mode, door, credential) -> status of a route outside the whitelist
        rows = [
            ("disabled", "usb", None, 200),
            ("disabled", "wifi", None, 403),
            ("disabled", "wifi", "key", 403),
            ("disabled", "wifi", "token", 403),
            ("enabled", "usb", None, 200),
            ("enabled", "wifi", None, 200),
            ("enabled", "wifi", "wrong", 200),
            ("key", "usb", None, 200),
            ("key", "usb", "wrong", 403),
            ("key", "usb", "key", 200),
            ("key", "wifi", None, 403),
            ("key", "wifi", "key", 200),
            ("key", "wifi", "key+digit", 403),
            ("key", "wifi", "token", 200),
            ("key", "wifi", "token+char", 403),
            ("key", "wifi", "wrong", 403),
        ]
        for mode, door, credential, want in rows:
            with self.subTest(mode=mode, door=door, credential=credential):
                self.assertEqual(set_access(self.usb, mode, key).status, 200)
                if token is None:
                    token = self.mint()["token"]
                values = {"key": key, "key+digit": key + "1", "token": token, "token+char": token + "A",
                          "wrong": "98765"}
                headers = {} if credential is None else {"X-API-Token": values[credential]}
                port = self.usb if door == "usb" else self.wifi
                r = request(port, "GET", "/api/access/tokens", headers, check_closed=want == 403)
                self.assertEqual(r.status, want, r)
                if want == 403:
                    self.assertEqual(r.body, b'{"error":"Forbidden"}\n')
                    self.assertTrue(r.closed)
        # The whitelist answers any door in any mode
        for path in ("/api/version", "/api/access", "/api/transport"):
            self.assertEqual(request(self.wifi, "GET", path).status, 200, path)
        self.assertEqual(request(self.wifi, "GET", "/api/transport").json(), {"type": "wifi"})
        self.assertEqual(request(self.usb, "GET", "/api/transport").json(), {"type": "usb"})

    def test_access_route_sets_mode_and_key(self):
        rows = [
            ("mode=key", 400),
            ("mode=key&key=12a4", 400),
            ("mode=key&key=123", 400),
            ("mode=key&key=12345678901", 400),
            # A key too long for its field is a wrong key, not none
            ("mode=enabled&key=12345678901", 400),
            ("mode=other", 400),
            ("", 400),
            ("mode=key&key=2468", 200),
            ("mode=enabled", 200),
        ]
        for query, want in rows:
            with self.subTest(query=query):
                self.assertEqual(request(self.usb, "POST", "/api/access?" + query).status, want)
        # Mode enabled without a key kept the key: it still works in key mode
        self.assertEqual(request(self.usb, "GET", "/api/access").json(), {"mode": "enabled", "key_valid": True})
        self.assertEqual(request(self.usb, "POST", "/api/access?mode=key").status, 400)
        self.assertEqual(set_access(self.usb, "key", "2468").status, 200)
        self.assertEqual(request(self.wifi, "GET", "/api/access/tokens", {"X-API-Token": "2468"}).status, 200)
        # The file keeps the key's digest only
        with io.StringIO(self.dev.card.read("apps_data/web_server/access.json")) as f:
            stored = json.load(f)
        self.assertEqual(stored["access_mode"], 2)
        self.assertEqual(len(stored["access_key"]), 64)
        self.assertNotIn("2468", json.dumps(stored))

    def test_version_check(self):
        rows = [
            ("/api/access/tokens", "27", 200),
            ("/api/access/tokens", "27.9.3", 200),
            ("/api/access/tokens", "26.5.0", 405),
            ("/api/access/tokens", "x.1", 400),
            ("/api/access/tokens", "300.0.0", 400),
            ("/api/version", "1.0.0", 200),
            ("/api/version", "banana", 200),
        ]
        for path, version, want in rows:
            with self.subTest(path=path, version=version):
                r = request(self.usb, "GET", path, {"X-API-Sem-Ver": version}, check_closed=want == 405)
                self.assertEqual(r.status, want, r)
                if want == 405:
                    self.assertEqual(r.body, b'{"error":"Incompatible API version"}\n')
                    self.assertTrue(r.closed)
                if want == 400:
                    self.assertEqual(r.body, b'{"error":"Bad Request"}\n')

    def test_method_and_unhandled_shapes(self):
        rows = [
            # method, path, status, Allow or preflight methods, closed
            ("PROPFIND", "/api/version", 405, "GET, POST, DELETE, PUT", True),
            # Methods the HTTP parser does not know are methods too
            ("FOO", "/api/version", 405, "GET, POST, DELETE, PUT", True),
            ("DELETE", "/", 405, "GET", False),
            ("FOO", "/", 405, "GET", False),
            ("PUT", "/api/access", 405, "GET, POST", False),
            ("PATCH", "/api/access/tokens", 405, "GET, POST, DELETE", False),
            ("POST", "/api/version", 405, "GET", False),
        ]
        for method, path, status, allow, closed in rows:
            with self.subTest(method=method, path=path):
                r = request(self.usb, method, path, check_closed=True)
                self.assertEqual(r.status, status, r)
                self.assertEqual(r.headers.get("allow"), allow)
                self.assertEqual(r.body, b'{"error":"Method Not Allowed"}\n')
                self.assertEqual(r.closed, closed)
        preflights = [("/", "GET"), ("/api/access", "GET, POST"), ("/api/access/tokens", "GET, POST, DELETE"),
                      ("/api/version", "GET")]
        for path, methods in preflights:
            with self.subTest(preflight=path):
                # Preflights carry no credential and pass on any door
                r = request(self.wifi, "OPTIONS", path, {"Origin": "http://elsewhere.example"})
                self.assertEqual(r.status, 200, r)
                self.assertEqual(r.headers.get("access-control-allow-methods"), methods)
                self.assertEqual(r.body, b"")
        for path in ("/apifoo", "/api/nothing-here"):
            with self.subTest(unhandled=path):
                r = request(self.usb, "GET", path)
                self.assertEqual((r.status, r.body), (400, b'{"error":"Bad Request"}\n'))
        # OPTIONS runs nothing: the tokens stay
        self.mint()
        request(self.usb, "OPTIONS", "/api/access/tokens")
        self.assertEqual(len(request(self.usb, "GET", "/api/access/tokens").json()["tokens"]), 1)

    def test_tokens_mint_use_list_revoke(self):
        first, second = self.mint("phone"), self.mint("tablet")
        for t in (first, second):
            self.assertEqual(len(t["token"]), 32)
            self.assertTrue(t["token"].isalnum(), t["token"])
            self.assertEqual(t["short_id"], t["token"][:8])
            self.assertEqual(t["display_id"], t["token"][:8] + "\u2026" + t["token"][-6:])
        self.assertNotEqual(first["token"], second["token"])
        with io.StringIO(self.dev.card.read(TOKENS_FILE)) as f:
            stored = f.read()
        self.assertNotIn(first["token"], stored)
        self.assertIn(first["short_id"], stored)

        self.assertEqual(set_access(self.usb, "key", "1357").status, 200)
        via = {"X-API-Token": first["token"]}
        listed = request(self.wifi, "GET", "/api/access/tokens", via).json()["tokens"]
        self.assertEqual([t["name"] for t in listed], ["phone", "tablet"])
        self.assertNotIn("token", listed[0])
        self.assertNotEqual(listed[0]["last_used_at"], "0")  # stamped by that use
        self.assertEqual(listed[1]["last_used_at"], "0")
        # What a token may not do
        self.assertEqual(request(self.wifi, "DELETE", "/api/access/tokens", via).status, 403)
        self.assertEqual(request(self.wifi, "DELETE", "/api/access/tokens/" + second["short_id"], via).status, 403)
        self.assertEqual(request(self.wifi, "POST", "/api/access/tokens", via, '{"name":"x"}').status, 403)
        self.assertEqual(set_access(self.wifi, "enabled", headers=via).status, 403)
        self.assertEqual(request(self.usb, "GET", "/api/access").json()["mode"], "key")
        # It may revoke itself, and is refused afterwards
        self.assertEqual(request(self.wifi, "DELETE", "/api/access/tokens/" + first["short_id"], via).status, 200)
        self.assertEqual(request(self.wifi, "GET", "/api/access/tokens", via).status, 403)
        self.assertEqual(request(self.usb, "DELETE", "/api/access/tokens/" + first["short_id"]).status, 404)
        self.assertEqual(request(self.usb, "GET", "/api/access/tokens/extra").status, 404)
        self.assertEqual(request(self.usb, "POST", "/api/access/tokens", {}, '{"nom":"x"}').status, 400)

    def test_token_caps(self):
        self.assertEqual(request(self.usb, "POST", "/api/access/tokens", {}, json.dumps({"name": "n" * 65})).status,
                         400)
        self.assertEqual(request(self.usb, "POST", "/api/access/tokens", {}, json.dumps({"name": ""})).status, 400)
        for i in range(32):
            self.mint("owner%d" % i)
        r = request(self.usb, "POST", "/api/access/tokens", {}, json.dumps({"name": "one too many"}))
        self.assertEqual(r.status, 409, r)
        self.assertEqual(len(request(self.usb, "GET", "/api/access/tokens").json()["tokens"]), 32)

    def test_foreign_origin_gets_no_credential_less_grant(self):
        evil = {"Origin": "http://evil.example"}
        own = {"Origin": "http://127.0.0.1:%d" % self.usb}
        self.assertEqual(set_access(self.usb, "enabled", headers=evil).status, 403)
        self.assertEqual(request(self.usb, "GET", "/api/access").json()["mode"], "disabled")
        self.assertEqual(set_access(self.usb, "enabled", headers=own).status, 200)
        self.assertEqual(request(self.wifi, "GET", "/api/access/tokens", {"Origin": "http://evil.example"}).status,
                         403)
        self.assertEqual(request(self.wifi, "GET", "/api/access/tokens").status, 200)

    def test_wrong_keys_back_off(self):
        self.assertEqual(set_access(self.usb, "key", "8642").status, 200)
        # A right key clears what earlier tests counted against this address
        self.assertEqual(request(self.wifi, "GET", "/api/access/tokens", {"X-API-Token": "8642"}).status, 200)
        wrong = {"X-API-Token": "1111"}
        statuses = [request(self.wifi, "GET", "/api/access/tokens", wrong).status for _ in range(6)]
        self.assertEqual(statuses[:5], [403] * 5)
        self.assertEqual(statuses[5], 429)
        # Even the right key waits out the back-off
        self.assertEqual(request(self.wifi, "GET", "/api/access/tokens", {"X-API-Token": "8642"}).status, 429)
        self.assertTrue(device.wait_for(
            lambda: request(self.wifi, "GET", "/api/access/tokens", {"X-API-Token": "8642"}).status == 200,
            seconds=5, step=0.2))
        self.assertIn("wrong credentials from", self.dev.console())

    def test_a_token_between_key_guesses_does_not_clear_the_count(self):
        self.assertEqual(set_access(self.usb, "key", "8642").status, 200)
        self.assertEqual(request(self.wifi, "GET", "/api/access/tokens", {"X-API-Token": "8642"}).status, 200)
        token = {"X-API-Token": self.mint()["token"]}
        statuses = []
        for guess in range(5):
            statuses.append(request(self.wifi, "GET", "/api/status", token).status)
            statuses.append(request(self.wifi, "GET", "/api/status", {"X-API-Token": "%04d" % guess}).status)
        # The five wrong keys count though a good token came between them;
        # then the address waits, its token too
        statuses.append(request(self.wifi, "GET", "/api/status", token).status)
        self.assertEqual(statuses, [200, 403] * 5 + [429])
        self.assertTrue(device.wait_for(lambda: request(self.wifi, "GET", "/api/status", token).status == 200,
                                        seconds=5, step=0.2))
        # Still counting: the next wrong key waits longer at once
        self.assertEqual(request(self.wifi, "GET", "/api/status", {"X-API-Token": "0007"}).status, 403)
        self.assertEqual(request(self.wifi, "GET", "/api/status", token).status, 429)
        self.assertTrue(device.wait_for(
            lambda: request(self.wifi, "GET", "/api/status", {"X-API-Token": "8642"}).status == 200,
            seconds=10, step=0.2))

    def test_access_log_keeps_credentials_out(self):
        request(self.wifi, "GET", "/api/access/tokens?x-api-token=secret1&KEY=secret2&a=1")
        request(self.usb, "GET", "/api/version")
        log = device.wait_for(lambda: "/api/access/tokens?" in self.dev.console() and self.dev.console())
        self.assertTrue(log)
        line = [l for l in log.splitlines() if "/api/access/tokens?" in l][-1]
        self.assertIn('"GET /api/access/tokens?x-api-token=&KEY=&a=1" 403', line)
        self.assertNotIn("secret", log)
        # Level 0 logs only failures
        self.assertNotIn('"GET /api/version"', log)

    def test_access_log_shows_the_request_line_as_received(self):
        # Refused at its head (a body in chunks): the log names the request,
        # never the body that followed it; a quote in the target is escaped
        body = b"AAAA AAAAAAAA?AAAA\r\nforged line\r\n"
        raw = (b"POST /api/storage/write?path=/ext/chunked.txt HTTP/1.1\r\nHost: x\r\n"
               b"Transfer-Encoding: chunked\r\n\r\n%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n")
        self.assertEqual(device.exchange(self.usb, raw).status, 411)
        self.assertEqual(request(self.usb, "GET", '/api/no"such').status, 400)
        self.dev.wait_log('"POST /api/storage/write?path=/ext/chunked.txt" 411')
        self.dev.wait_log('"GET /api/no\\x22such" 400')
        self.assertNotIn("AAAA AAAAAAAA", self.dev.console())
        self.assertNotIn("forged line", self.dev.console())

    def test_an_upload_the_client_gives_up_is_logged(self):
        with socket.create_connection(("127.0.0.1", self.usb), timeout=10) as s:
            s.sendall(b"POST /api/storage/write?path=/ext/given_up.bin HTTP/1.1\r\nHost: x\r\n"
                      b"Content-Length: 100000\r\n\r\n" + b"x" * 1000)
        self.dev.wait_log("Upload to '/ext/given_up.bin' ended by the client with 99000 bytes still to come")
        self.assertFalse(self.dev.card.exists("given_up.bin"))

    def test_shell_takes_lines_ended_by_lf_cr_lf_or_cr(self):
        shell = device.Shell(self.dev.usb_telnet)
        self.addCleanup(shell.close)
        self.assertTrue(shell.read_until(b">: "), shell.data[-200:])
        # The banner sends a newcomer to the README.
        self.assertIn(b"README.md", shell.data)
        for end in ("\n", "\r\n", "\r"):
            shell.data = b""
            shell.send("echo ended %d%s" % (len(end), end))
            self.assertTrue(shell.read_until(b"ended %d\r\n\r\n>: " % len(end)), (end, shell.data))
        # A CR LF is one line end: after it, nothing runs an empty line, so
        # the next command's echo follows its prompt directly.
        shell.data = b""
        shell.send("echo one\r\necho two\n")
        self.assertTrue(shell.read_until(b"two\r\n\r\n>: "), shell.data)
        self.assertEqual(shell.data.count(b">: "), 2, shell.data)

    def test_shell_on_both_doors_follows_the_wifi_switch(self):
        usb = device.Shell(self.dev.usb_telnet)
        self.assertTrue(usb.read_until(b">: "), usb.data[-200:])
        # Refused over Wi-Fi, but told why and how to change it first.
        refused = device.Shell(self.dev.wifi_telnet)
        self.assertTrue(refused.closed_within(3))
        self.assertIn(b"not served over Wi-Fi", refused.data)
        self.assertIn(b"`sysctl cli_wifi_enabled 1` on the command line over USB", refused.data)
        refused.close()
        usb.data = b""
        usb.send("sysctl cli_wifi_enabled 1\r\n")
        self.assertTrue(usb.read_until(b">: ", 3))
        try:
            wifi = device.Shell(self.dev.wifi_telnet)
            self.assertTrue(wifi.read_until(b">: "), wifi.data[-200:])
            # A paste larger than the pipe arrives whole and in order (as
            # lines within the shell's line limit)
            lines = ["echo %02d%sEND\r\n" % (n, "x" * 800) for n in range(12)]
            wifi.send("".join(lines))
            self.assertTrue(wifi.read_until(b"11" + b"x" * 800 + b"END\r\n", 10))
            for n in range(12):
                self.assertIn(b"%02d%sEND\r\n" % (n, b"x" * 800), wifi.data)
            wifi.send("exit\r\n")
            self.assertTrue(wifi.closed_within(5))
            wifi.close()
        finally:
            usb.send("sysctl cli_wifi_enabled 0\r\n")
            usb.read_until(b">: ", 3)
            usb.close()

    def test_a_large_upload_and_reply_are_not_held_back(self):
        """A 16 KB upload and its 16 KB reply, each on a connection of its own
        through the USB door, the best of three within 50 ms of three times
        what a one-segment upload takes (a few milliseconds on a plain build,
        more in a sanitizer build): a segment held back until the other
        side's delayed acknowledgement costs 100 to 250 ms each time."""
        def best_of_three(method, target, payload):
            best = None
            for _ in range(3):
                start = time.monotonic()
                r = request(self.usb, method, target, API, payload)
                elapsed = time.monotonic() - start
                self.assertEqual(r.status, 200, r)
                best = elapsed if best is None else min(best, elapsed)
            return best, r

        body = bytes(range(256)) * 64
        path = "/api/storage/write?path=/ext/large_request.bin"
        small, _ = best_of_three("POST", path.replace("large", "small"), body[:700])
        bound = 3 * small + 0.050
        for what, method, target, payload in (("upload", "POST", path, body),
                                              ("reply", "GET", path.replace("write", "read"), b"")):
            best, r = best_of_three(method, target, payload)
            if method == "GET":
                self.assertEqual(r.body, body)
            self.assertLess(best, bound, "%s took %.0f ms at best, a one-segment upload %.0f ms"
                            % (what, best * 1000, small * 1000))


class StaticFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        def prepare(card):
            card.write("apps_assets/web_server/www/only.txt.gz", gzip.compress(b"gzip only"))
        cls.dev = device.Device(prepare=prepare)
        cls.port = cls.dev.usb_http

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def www(self, rel):
        with io.BytesIO(self.dev.card.read_bytes("apps_assets/web_server/www/" + rel)) as f:
            return f.read()

    def test_index_and_gzip_variants(self):
        rows = [
            # path, Accept-Encoding (None: no header), status, body file, gzip
            ("/", None, 200, "index.html", False),
            ("/", "gzip, deflate", 200, "index.html.gz", True),
            ("/", "identity", 200, "index.html", False),
            ("/app.js", "br", 200, "app.js", False),
            ("/only.txt", "identity", 406, None, False),
            ("/only.txt", None, 200, "only.txt.gz", True),
        ]
        for path, encoding, status, body, gz in rows:
            with self.subTest(path=path, encoding=encoding):
                headers = {} if encoding is None else {"Accept-Encoding": encoding}
                r = request(self.port, "GET", path, headers)
                self.assertEqual(r.status, status, r)
                if body:
                    self.assertEqual(r.body, self.www(body))
                    self.assertEqual(r.headers.get("content-encoding") == "gzip", gz)
                    self.assertEqual(r.headers.get("access-control-allow-origin"), "*")
                else:
                    self.assertEqual(r.body, b"Not Acceptable\n")
        self.assertTrue(request(self.port, "GET", "/app.js").headers["content-type"].startswith("text/javascript"))

    def test_missing_files_get_the_404_page(self):
        r = request(self.port, "GET", "/no/such/page.html")
        self.assertEqual(r.status, 404)
        self.assertEqual(r.headers["content-type"], "text/html")
        self.assertEqual(r.body, self.www("404.html"))

    def test_traversal_attempts_are_refused(self):
        paths = ["/../apps_data/tokens/access.json", "/%2e%2e/apps_data/web_server/access.json",
                 "/%2E%2E%2Fapps_data", "/..%2fapps_data", "/%252e%252e/x", "/a\\..\\b", "/a%5cb",
                 "/index.html%00.txt", "/sub/../../x", "/" + "a" * 200]
        for path in paths:
            with self.subTest(path=path):
                r = request(self.port, "GET", path)
                self.assertEqual(r.status, 400, r)
                self.assertEqual(r.body, b"Bad Request\n")


class DoorPortReuse(unittest.TestCase):
    def test_a_client_port_used_again_at_once_is_served_on_both_doors(self):
        """The host hands a client port out again within seconds, while the
        device still holds the connection it closed on that port."""
        dev = device.Device(wifi=True)
        self.addCleanup(dev.stop)
        for door, port in (("usb", dev.usb_http), ("wifi", dev.wifi_http)):
            with self.subTest(door=door):
                self.port_used_twice(port, device.free_port())

    def port_used_twice(self, port, source):
        def connect():
            # The host's end of the last connection may take a moment to go
            for _ in range(100):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.settimeout(15)
                try:
                    s.bind(("127.0.0.1", source))
                    s.connect(("127.0.0.1", port))
                    return s
                except OSError as error:
                    s.close()
                    if error.errno not in (errno.EADDRINUSE, errno.EADDRNOTAVAIL):
                        raise
                time.sleep(0.05)
            self.fail("the client port stayed taken")

        # A request the server answers and closes, so that its side of the
        # connection waits out its time there; read to the end, so that the
        # host's side does not.
        with connect() as s:
            s.sendall(b"BAD REQUEST\r\n\r\n")
            data = b""
            while chunk := s.recv(4096):
                data += chunk
        self.assertTrue(data.startswith(b"HTTP/1.1 400"), data)
        with connect() as s:
            s.sendall(b"GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 200"))


class UsbDoorAtBoot(unittest.TestCase):
    # Far above what a reset or an answer takes, far below the minutes a
    # connection hung for when the door took it before the device could.
    END_S = 20

    def test_a_connection_made_while_booting_gets_an_answer_or_an_end(self):
        dev = device.Device(start=False)
        self.addCleanup(dev.stop)
        dev.launch()
        deadline = time.monotonic() + device.BOOT_S
        while time.monotonic() < deadline:
            made = time.monotonic()
            try:
                conn = socket.create_connection(("127.0.0.1", dev.usb_http), timeout=1)
            except OSError:
                # Refused while the door waits for the device
                time.sleep(0.01)
                continue
            with conn:
                conn.sendall(b"GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                conn.settimeout(self.END_S)
                try:
                    reply = conn.recv(64)
                except ConnectionResetError:
                    continue
                except socket.timeout:
                    self.fail("a connection made %.2f s into the boot had neither an answer nor an end in %d s" %
                              (made - (deadline - device.BOOT_S), self.END_S))
            if reply.startswith(b"HTTP/1.1 200"):
                return
        self.fail("the device did not answer over the USB door")


class CorruptTokensFile(unittest.TestCase):
    def test_bad_entries_are_skipped_and_the_rest_kept(self):
        entries = [
            {"short_id": "AAAAAAAA", "display_id": "AAAAAAAA\u2026AAAAAA", "owner": "first", "token_hash": "0" * 64,
             "created_at": "1700000000000", "last_used_at": "0"},
            {"short_id": "BBBBBBBB", "display_id": "x", "token_hash": "1" * 64, "created_at": "1",
             "last_used_at": "0"},
            {"short_id": "CCCCCCCC", "display_id": "CCCCCCCC\u2026CCCCCC", "owner": "third", "token_hash": "2" * 64,
             "created_at": "12", "last_used_at": 5},
            {"short_id": "DDDDDDDD", "display_id": "DDDDDDDD\u2026DDDDDD", "owner": "fourth", "token_hash": "3" * 64,
             "created_at": "13", "last_used_at": "14"},
        ]

        def prepare(card):
            card.write(TOKENS_FILE, json.dumps({"tokens": entries}))

        dev = device.Device(prepare=prepare)
        try:
            tokens = request(dev.usb_http, "GET", "/api/access/tokens").json()["tokens"]
            self.assertEqual([t["name"] for t in tokens], ["first", "fourth"])
            self.assertEqual(tokens[1]["last_used_at"], "14")
            console = dev.console()
            self.assertIn("'tokens[1].owner' must be a string", console)
            self.assertIn("'tokens[2].last_used_at' must be a string with a number", console)
        finally:
            dev.stop()

    def test_tokens_not_an_array_loads_empty(self):
        def prepare(card):
            card.write(TOKENS_FILE, '{"tokens": {"a": 1}}')

        dev = device.Device(prepare=prepare)
        try:
            self.assertEqual(request(dev.usb_http, "GET", "/api/access/tokens").json(), {"tokens": []})
            self.assertIn("'tokens' must be an array", dev.console())
        finally:
            dev.stop()


if __name__ == "__main__":
    unittest.main()
