"""The device's protocols as their standards have them, through its doors
with clients of our own that write every byte by hand: the state stream's
WebSocket framing and handshake, the HTTP server's framing of replies, and
the command line under a telnet client's negotiation."""
import email.utils
import os
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import device  # noqa: E402
from device import wait_for  # noqa: E402

KEY = "dGhlIHNhbXBsZSBub25jZQ=="
ENABLE = b'{"enable":true,"send":"all"}'


def frame(first, payload, mask=b"\x12\x34\x56\x78"):
    """A frame with `first` as its first byte (FIN, RSV, opcode), masked
    with `mask` unless it is None."""
    n = len(payload)
    bit = 0x80 if mask is not None else 0
    if n < 126:
        head = bytes([first, bit | n])
    else:
        head = bytes([first, bit | 126]) + struct.pack(">H", n)
    if mask is None:
        return head + payload
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def read_until_closed(sock, seconds, data=b""):
    """`data` and every byte the server sends until it closes (or `seconds`
    pass), and whether it closed."""
    end, closed = time.monotonic() + seconds, False
    while time.monotonic() < end:
        sock.settimeout(max(0.05, end - time.monotonic()))
        try:
            piece = sock.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            closed = True
            break
        if not piece:
            closed = True
            break
        data += piece
    return data, closed


def read_frames(sock, seconds, rest=None):
    """Every server frame until the server closes (or `seconds` pass):
    [(first byte, payload)], and whether it closed. A frame cut off at the
    end is kept in the bytearray `rest`, where one is given, and the next
    read on the socket starts with it."""
    data, closed = read_until_closed(sock, seconds, bytes(rest or b""))
    frames = []
    while len(data) >= 2:
        n, h = data[1] & 0x7F, 2
        if n == 126:
            n, h = struct.unpack(">H", data[2:4])[0], 4
        elif n == 127:
            n, h = struct.unpack(">Q", data[2:10])[0], 10
        if len(data) < h + n:
            break
        frames.append((data[0], data[h:h + n]))
        data = data[h + n:]
    if rest is not None:
        rest[:] = data
    return frames, closed


def open_stream(port, extra=b""):
    """A state stream upgraded on the USB door; `extra` follows the
    handshake once the 101 is in."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(("GET /api/status/ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % KEY).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        piece = s.recv(4096)
        if not piece:
            raise ConnectionError("closed during the handshake: %r" % head)
        head += piece
    assert head.startswith(b"HTTP/1.1 101"), head
    assert head.endswith(b"\r\n\r\n"), head  # Nothing of the stream before it is enabled
    if extra:
        s.sendall(extra)
    return s


def handshake(port, lines):
    """The status and head of the reply to an upgrade of the state stream
    with these header lines, and whether the server closed after it."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(("GET /api/status/ws %s\r\n" % lines[0] + "".join(h + "\r\n" for h in lines[1:]) + "\r\n").encode())
        data = b""
        end = time.monotonic() + 5
        closed = False
        while time.monotonic() < end:
            try:
                piece = s.recv(4096)
            except (socket.timeout, ConnectionResetError):
                break
            if not piece:
                closed = True
                break
            data += piece
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    return int(head.split(" ", 2)[1]) if head.startswith("HTTP/1.1 ") else None, head, closed


class WebSocket(unittest.TestCase):
    """The state stream on the USB door against frames and handshakes that
    break RFC 6455."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device()
        cls.port = cls.dev.usb_http
        # The stream answers once the publisher runs, a little after the door
        assert wait_for(lambda: handshake(cls.port, ["HTTP/1.1", "Host: x", "Upgrade: websocket",
                                                     "Connection: Upgrade", "Sec-WebSocket-Key: " + KEY,
                                                     "Sec-WebSocket-Version: 13"])[0] == 101, 20)

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def test_a_broken_frame_fails_the_stream_with_its_code_and_is_not_obeyed(self):
        text = 0x80 | 1
        cases = [
            ("rsv1", frame(text | 0x40, ENABLE), 1002),
            ("rsv3", frame(text | 0x10, ENABLE), 1002),
            ("unmasked", frame(text, ENABLE, mask=None), 1002),
            ("ping of 126 bytes", frame(0x89, b"p" * 126), 1002),
            ("reserved opcode", frame(0x83, ENABLE), 1002),
            ("invalid utf-8", frame(text, ENABLE[:-1] + b'\xff"}'), 1007),
            ("close 0", frame(0x88, b"\x00\x00"), 1002),
            ("close 999", frame(0x88, struct.pack(">H", 999)), 1002),
            ("close 1005", frame(0x88, struct.pack(">H", 1005)), 1002),
            ("close 1006", frame(0x88, struct.pack(">H", 1006)), 1002),
            ("close 1015", frame(0x88, struct.pack(">H", 1015)), 1002),
            ("close 5000", frame(0x88, struct.pack(">H", 5000)), 1002),
            ("close 65535", frame(0x88, struct.pack(">H", 65535)), 1002),
            ("close of one byte", frame(0x88, b"\x03"), 1002),
        ]
        for name, raw, code in cases:
            with self.subTest(name):
                s = open_stream(self.port, raw)
                try:
                    frames, closed = read_frames(s, 5)
                finally:
                    s.close()
                # No state message: the enable command went unheard
                self.assertEqual(frames, [(0x88, struct.pack(">H", code))])
                self.assertTrue(closed)

    def test_frames_within_the_rules_are_taken(self):
        # A 125-byte ping is answered; the enable command split over two
        # frames with a ping between is obeyed; a close with a code a peer
        # may send is echoed
        s = open_stream(self.port, frame(0x89, b"p" * 125) + frame(0x01, ENABLE[:5]) + frame(0x89, b"") +
                        frame(0x80, ENABLE[5:]))
        # State messages arrive in pieces: a read may end inside one
        rest = bytearray()
        try:
            self.assertTrue(wait_for(lambda: any(f[0] == 0x82 for f in read_frames(s, 1, rest)[0]), 10))
            s.sendall(frame(0x88, struct.pack(">H", 4000) + "bye ©".encode()))
            # State messages sent before the close was read come first (many,
            # in a loaded sanitizer build)
            frames, closed = read_frames(s, 15, rest)
        finally:
            s.close()
        self.assertEqual((frames[-1], closed), ((0x88, struct.pack(">H", 4000)), True),
                         "closed %s after %d frames of kinds %s" % (closed, len(frames), sorted({f[0] for f in frames})))

    def test_a_handshake_that_breaks_the_rules_is_refused(self):
        good = ["Host: x", "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: " + KEY]
        cases = [
            ("version 8", ["HTTP/1.1"] + good + ["Sec-WebSocket-Version: 8"], 426),
            ("no version", ["HTTP/1.1"] + good, 400),
            ("no upgrade", ["HTTP/1.1"] + [h for h in good if not h.startswith("Upgrade")] +
             ["Sec-WebSocket-Version: 13"], 400),
            ("no connection", ["HTTP/1.1"] + [h for h in good if not h.startswith("Connection")] +
             ["Sec-WebSocket-Version: 13"], 400),
            ("3-byte key", ["HTTP/1.1", "Host: x", "Upgrade: websocket", "Connection: Upgrade",
                            "Sec-WebSocket-Key: abc", "Sec-WebSocket-Version: 13"], 400),
            ("http/1.0", ["HTTP/1.0"] + good + ["Sec-WebSocket-Version: 13"], 400),
        ]
        for name, lines, status in cases:
            with self.subTest(name):
                got, head, closed = handshake(self.port, lines)
                self.assertEqual(got, status, head)
                self.assertEqual("\r\nSec-WebSocket-Version: 13" in head, status == 426, head)
                self.assertTrue(closed)
        # Tokens in any case, among others
        got, head, _ = handshake(self.port, ["HTTP/1.1", "Host: x", "Upgrade: WebSocket",
                                             "Connection: keep-alive, upgrade", "Sec-WebSocket-Key: " + KEY,
                                             "Sec-WebSocket-Version: 13"])
        self.assertEqual(got, 101, head)
        self.assertNotIn("[CRASH]", self.dev.console())


def exchange_all(port, raw, seconds=8):
    """Sends `raw` on one connection; every byte of the replies until the
    server closes (or `seconds` pass), and whether it closed."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(raw)
        return read_until_closed(s, seconds)


def replies(data):
    """The replies in `data`, framed by their Content-Length: [(status,
    {header: value}, body)] and what follows the last."""
    out = []
    while b"\r\n\r\n" in data:
        head, data = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.lower()] = value.strip()
        status = int(lines[0].split(" ")[1])
        n = 0 if status == 100 else int(headers.get("content-length", "0"))
        out.append((status, headers, data[:n]))
        data = data[n:]
    return out, data


SEM_VER = "X-API-Sem-Ver: 27.5.0\r\n"


class Http(unittest.TestCase):
    """The web server on the USB door, read as a strict HTTP/1.1 client
    reads it: replies framed by their heads, a second request behind the
    first on the same connection."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device()
        cls.port = cls.dev.usb_http

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def test_a_reply_to_head_has_no_body_and_the_next_reply_follows_it(self):
        data, _ = exchange_all(self.port, ("HEAD /api/version HTTP/1.1\r\nHost: x\r\n" + SEM_VER + "\r\n"
                                           "GET /api/version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                           SEM_VER + "\r\n").encode())
        head, rest = data.split(b"\r\n\r\n", 1)
        # Whatever the status, nothing but the next reply comes after the head
        self.assertTrue(rest.startswith(b"HTTP/1.1 200 "), data)
        self.assertIn(b"\r\nContent-Length: ", head)
        got, left = replies(rest)
        self.assertEqual([g[0] for g in got], [200])
        self.assertEqual(left, b"")

    def test_an_upload_that_expects_100_gets_it_before_its_body(self):
        body = b"x" * 5000
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(("POST /api/storage/write?path=/ext/continued.txt HTTP/1.1\r\nHost: x\r\n" + SEM_VER +
                       "Expect: 100-continue\r\nContent-Length: %d\r\n\r\n" % len(body)).encode())
            data = b""
            while b"\r\n\r\n" not in data:
                piece = s.recv(4096)
                self.assertTrue(piece, data)
                data += piece
            self.assertEqual(data, b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(body)
            data = b""
            while b"\r\n\r\n" not in data:
                piece = s.recv(4096)
                if not piece:
                    break
                data += piece
        self.assertTrue(data.startswith(b"HTTP/1.1 200 "), data)
        self.assertTrue(wait_for(lambda: self.dev.card.exists("continued.txt") and
                                 self.dev.card.size("continued.txt") == len(body), 10))

    def test_requests_a_strict_server_refuses_or_reads_otherwise(self):
        get = "GET /api/version HTTP/1.1\r\n"
        cases = [
            ("no host", get + SEM_VER + "\r\n", 400, True),
            ("two hosts", get + "Host: x\r\nHost: y\r\n" + SEM_VER + "\r\n", 400, True),
            ("space before a colon", get + "Host : x\r\n" + SEM_VER + "\r\n", 400, True),
            ("absolute form", "GET http://127.0.0.1/api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n" + SEM_VER + "\r\n",
             200, False),
            # HTTP/1.0 needs no Host, and the connection ends with the reply
            ("http/1.0", "GET /api/version HTTP/1.0\r\n" + SEM_VER + "\r\n", 200, True),
            ("http/1.0 keep-alive", "GET /api/version HTTP/1.0\r\nConnection: keep-alive\r\n" + SEM_VER + "\r\n",
             200, False),
        ]
        for name, raw, status, closes in cases:
            with self.subTest(name):
                # Well within the server's 10 s wait for a next head
                data, closed = exchange_all(self.port, raw.encode(), seconds=4)
                got, _ = replies(data)
                self.assertEqual([g[0] for g in got], [status], data[:300])
                self.assertEqual(closed, closes)
                date = got[0][1].get("date")
                self.assertIsNotNone(date, data[:300])
                self.assertIsNotNone(email.utils.parsedate_to_datetime(date))
                self.assertTrue(date.endswith(" GMT"), date)


IAC, DO, DONT, WILL, WONT, SB, SE, IP = 255, 253, 254, 251, 252, 250, 240, 244
ECHO, SGA, TM, TTYPE, NAWS = 1, 3, 6, 24, 31


class Telnet(unittest.TestCase):
    """The command line on the USB door against a telnet client's
    negotiation, written as netkit's telnet writes it, and against a raw
    client."""

    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device()

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def test_negotiation_is_answered_and_never_typed(self):
        shell = device.Shell(self.dev.usb_telnet)
        try:
            shell.send(bytes([IAC, DO, SGA, IAC, WILL, TTYPE, IAC, WILL, NAWS]) +
                       bytes([IAC, SB, TTYPE, 0]) + b"xterm" + bytes([IAC, SE]))
            self.assertTrue(shell.read_until(device.PROMPT, 10), shell.data)
            # This end echoes and suppresses go-ahead, and turns the rest down
            for answer in ([IAC, WILL, ECHO], [IAC, WILL, SGA], [IAC, DONT, TTYPE], [IAC, DONT, NAWS]):
                self.assertIn(bytes(answer), shell.data)
            shell.data = b""
            # Return as telnet sends it (CR NUL); the subnegotiation typed
            # nothing, so the line holds the command alone
            shell.send(b"log\r\0")
            self.assertTrue(shell.read_until(b"Press CTRL+C to stop", 10), shell.data)
            self.assertNotIn(b"xterm", shell.data)
            shell.data = b""
            # Ctrl-C as telnet sends it: the command stops, and the timing
            # mark is answered, so telnet shows what follows
            shell.send(bytes([IAC, IP, IAC, DO, TM]))
            self.assertTrue(shell.read_until(device.PROMPT, 10), shell.data)
            self.assertIn(bytes([IAC, WILL, TM]), shell.data)
            shell.data = b""
            shell.send(b"help\r\0")
            self.assertTrue(shell.read_until(device.PROMPT, 10), shell.data)
            self.assertIn(b"help", shell.data)
            self.assertNotIn(b"Unknown", shell.data)
        finally:
            shell.close()

    def test_a_raw_client_gets_no_negotiation(self):
        shell = device.Shell(self.dev.usb_telnet)
        try:
            self.assertTrue(shell.read_until(device.PROMPT, 10), shell.data)
            shell.send(b"log\r\n")
            self.assertTrue(shell.read_until(b"Press CTRL+C to stop", 10), shell.data)
            shell.send(b"\x03")
            self.assertTrue(shell.read_until(device.PROMPT, 10), shell.data)
            shell.send(b"help\r\n")
            self.assertTrue(shell.read_until(device.PROMPT, 10), shell.data)
            self.assertNotIn(bytes([IAC]), shell.data)
        finally:
            shell.close()


if __name__ == "__main__":
    unittest.main()
