"""The web server's limits through the USB door: an upload that stalls is
ended with 408, and while the network stack's pools run short every new
request (an upload too) is refused with 508, leaving the files as they
were; both times the device serves again afterwards."""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import device  # noqa: E402
from device import request, wait_for  # noqa: E402

API = {"X-API-Sem-Ver": "27.5.0"}
# The stack has 128 connections; it counts as overloaded from 85 % of them.
CONNECTIONS_MAX = 127


def read_reply(sock, seconds):
    """The bytes the server sends until it closes, within `seconds`."""
    deadline = time.monotonic() + seconds
    data = b""
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


class Limits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device()
        cls.port = cls.dev.usb_http

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def write(self, path, body):
        return request(self.port, "POST", "/api/storage/write?path=" + path, API, body)

    def read(self, path):
        return request(self.port, "GET", "/api/storage/read?path=" + path, API)

    def names(self, path):
        r = request(self.port, "GET", "/api/storage/list?path=" + path, API)
        self.assertEqual(r.status, 200, r)
        return sorted(e["name"] for e in r.json()["list"])

    def serves(self):
        try:
            return request(self.port, "GET", "/api/version", API, timeout=2).status == 200
        except OSError:
            return False

    def test_a_stalled_upload_ends_with_408_and_keeps_the_file(self):
        self.assertEqual(self.write("/ext/stall.txt", b"before").status, 200)
        head = (b"POST /api/storage/write?path=/ext/stall.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n"
                b"0123456789")
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.sendall(head)
            # Three seconds without a byte, found at the next poll
            reply = read_reply(s, 15)
        self.assertTrue(reply.startswith(b"HTTP/1.1 408"), reply)
        self.assertTrue(reply.endswith(b'{"error":"Upload timeout"}\n'), reply)
        self.assertGreater(time.monotonic() - started, 2.5)
        self.assertEqual(self.read("/ext/stall.txt").body, b"before")
        self.assertEqual(self.names("/ext"), sorted(set(self.names("/ext")) - {"stall.txt.part"}))
        # A zero-length upload makes an empty file at once
        self.assertEqual(self.write("/ext/stall.txt", b"").status, 200)
        self.assertEqual(self.read("/ext/stall.txt").body, b"")
        self.assertEqual(request(self.port, "DELETE", "/api/storage/remove?path=/ext/stall.txt", API).status, 200)

    def test_overload_refuses_new_requests_and_uploads_with_508(self):
        self.assertEqual(self.write("/ext/load.txt", b"kept").status, 200)
        held = []
        try:
            refused = None
            # Idle connections fill the stack's connection pool until a
            # request is refused. The simulated computer takes one new
            # connection at a time: they are paced, not sent at once, so
            # that few wait for the client's retry a second later
            deadline = time.monotonic() + 60
            while len(held) < CONNECTIONS_MAX and refused is None and time.monotonic() < deadline:
                held.append(socket.create_connection(("127.0.0.1", self.port), timeout=10))
                time.sleep(0.05)
                if len(held) < 100:
                    continue
                try:
                    r = request(self.port, "GET", "/api/version", API, timeout=10)
                except OSError:
                    continue
                if r.status == 508:
                    refused = r
            self.assertIsNotNone(refused, "no refusal with %d connections open" % len(held))
            self.assertEqual(refused.body, b'{"error":"Resource Limit Reached"}\n')
            upload = (b"POST /api/storage/write?path=/ext/load.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\n"
                      b"lost")
            r = device.exchange(self.port, upload, check_closed=True)
            self.assertEqual((r.status, r.closed), (508, True), r)
        finally:
            for s in held:
                s.close()
        self.assertTrue(wait_for(self.serves, 30))
        self.assertEqual(self.read("/ext/load.txt").body, b"kept")
        self.assertIn("Overload: pool", self.dev.console())
        self.assertEqual(request(self.port, "DELETE", "/api/storage/remove?path=/ext/load.txt", API).status, 200)


if __name__ == "__main__":
    unittest.main()
