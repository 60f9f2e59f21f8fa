#!/usr/bin/env python3
"""Watch a device's state stream.

Connects to the device's WebSocket status stream ("/api/status/ws") through
either door, switches the stream on, asks for a complete snapshot and prints
every state change as one line of text. With --screens DIR it also saves
each picture of the front panel as a PNG file in DIR (front.png, or
numbered with --keep); the stream carries no back panel (the screen route,
"/api/screen?display=1", gives its picture).

Needs protoc (Debian's protobuf-compiler) and python3-protobuf: the message
classes are compiled from the device's own .proto files at each start.

    tools/state_client/ovrelta_state.py 127.0.0.1:8080
    tools/state_client/ovrelta_state.py 192.168.1.40 --token 0123abcd --screens /tmp/panels

It can also be imported: StateStream, load_messages, frame_pixels and
write_png are what the device's tests use.
"""
import argparse
import base64
import importlib
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PROTO_DIR = os.path.join(HERE, "..", "..", "applications", "services", "state_publisher", "proto")
PROTO_FILES = ["ovl_error", "ovl_util", "ovl_frame", "ovl_input", "ovl_timer", "ovl_update", "ovl_ble", "ovl_state"]

_messages = None


def load_messages(proto_dir=PROTO_DIR):
    """The module of OVL.State (ovl_state_pb2), compiled from the .proto files."""
    global _messages
    if _messages is not None:
        return _messages
    out = tempfile.mkdtemp(prefix="ovrelta_state_pb_")
    subprocess.run(["protoc", "-I", proto_dir, "--python_out=" + out] +
                   [os.path.join(proto_dir, name + ".proto") for name in PROTO_FILES], check=True)
    sys.path.insert(0, out)
    try:
        _messages = importlib.import_module("ovl_state_pb2")
    finally:
        sys.path.remove(out)
    return _messages


class StreamClosed(Exception):
    pass


class StateStream:
    """One WebSocket client of the status stream (standard library only)."""

    def __init__(self, host, port, token=None, timeout=10.0, path="/api/status/ws"):
        query = {}
        if token:
            query["x-api-token"] = token
        target = path + ("?" + urllib.parse.urlencode(query) if query else "")
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" %
                           (target, host, port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            piece = self.sock.recv(4096)
            if not piece:
                raise StreamClosed("closed during the handshake: %r" % head)
            head += piece
        head, self.buffer = head.split(b"\r\n\r\n", 1)
        self.status = int(head.split(b" ", 2)[1])
        self.head = head.decode(errors="replace")
        if self.status != 101:
            raise StreamClosed("refused: " + self.head.splitlines()[0])
        self.pings = 0

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def _send_frame(self, opcode, payload):
        mask = os.urandom(4)
        header = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def send_json(self, obj):
        self._send_frame(1, json.dumps(obj).encode())

    def send_text(self, text):
        self._send_frame(1, text.encode())

    def _read(self, n):
        while len(self.buffer) < n:
            piece = self.sock.recv(65536)
            if not piece:
                raise StreamClosed("closed by the device")
            self.buffer += piece
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def recv_frame(self):
        """(opcode, payload) of the next frame; pings are answered."""
        b0, b1 = self._read(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self._read(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._read(8))[0]
        mask = self._read(4) if b1 & 0x80 else None
        payload = self._read(n)
        if mask:
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        opcode = b0 & 0x0F
        if opcode == 9:
            self.pings += 1
            self._send_frame(10, payload)
        if opcode == 8:
            raise StreamClosed("close frame")
        return opcode, payload

    def recv_state(self, timeout=None):
        """The next OVL.State.State (pings are answered on the way); None
        when nothing came within `timeout` seconds."""
        messages = load_messages()
        if timeout is not None:
            self.sock.settimeout(timeout)
        try:
            while True:
                opcode, payload = self.recv_frame()
                if opcode == 2:
                    state = messages.State()
                    state.ParseFromString(payload)
                    return state
        except socket.timeout:
            return None


def frame_pixels(frame):
    """The picture of an OVL.Frame.Frame: (width, height, rgb bytes). The
    device sends RGB888 in its frame buffer's order, blue, green, red."""
    messages = load_messages()
    frame_pb = sys.modules["ovl_frame_pb2"]
    data = bytes(frame.data)
    if frame.pixel_format == frame_pb.RGB888:
        block = 3
    elif frame.pixel_format == frame_pb.L4:
        block = 2
    else:
        block = 1
    if frame.encoding == frame_pb.RUN_LENGTH:
        out = bytearray()
        i = 0
        while i < len(data):
            count = data[i]
            i += 1
            if count & 0x80:
                n = (count & 0x7F) * block
                out += data[i:i + n]
                i += n
            else:
                out += data[i:i + block] * count
                i += block
        data = bytes(out)
    elif frame.encoding != frame_pb.PLAIN:
        raise ValueError("encoding %d is not read here" % frame.encoding)
    del messages
    pixels = frame.width * frame.height
    if frame.pixel_format == frame_pb.RGB888:
        bgr = data[:pixels * 3]
        rgb = bytearray(len(bgr))
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        rgb = bytes(rgb)
    elif frame.pixel_format == frame_pb.L4:
        grey = bytearray()
        for b in data[:pixels // 2]:
            grey.append((b & 0x0F) * 17)
            grey.append((b >> 4) * 17)
        rgb = bytes(v for g in grey for v in (g, g, g))
    else:
        rgb = bytes(v for g in data[:pixels] for v in (g, g, g))
    return frame.width, frame.height, rgb


def write_png(path, width, height, rgb):
    """An 8-bit RGB PNG of `rgb` (width * height * 3 bytes)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def describe(update):
    """One line of text for an OVL.State.StateUpdate."""
    from google.protobuf import text_format
    kind = update.WhichOneof("state")
    value = getattr(update, kind)
    if kind == "frame":
        frame_pb = sys.modules["ovl_frame_pb2"]
        return "frame %s %dx%d %s %s, %d bytes" % (
            frame_pb.Screen.Name(value.screen), value.width, value.height, frame_pb.PixelFormat.Name(value.pixel_format),
            frame_pb.Encoding.Name(value.encoding), len(value.data))
    if kind == "timer":
        return "timer " + bytes(value.json.data).decode(errors="replace")
    if kind == "timer_profiles":
        return "timer_profiles " + " ".join("%s=%s" % (p.name, bytes(p.json.data).decode(errors="replace"))
                                            for p in value.profiles)
    text = text_format.MessageToString(value, as_one_line=True)
    return kind + (" " + text if text else "")


def main():
    parser = argparse.ArgumentParser(description="Print a device's state changes, one line each.")
    parser.add_argument("device", help="HOST or HOST:PORT of a door (port 80 by default)")
    parser.add_argument("--token", help="the access key or an API token (the Wi-Fi door in key mode needs one)")
    parser.add_argument("--screens", metavar="DIR", help="save each panel picture as DIR/front.png")
    parser.add_argument("--keep", action="store_true", help="with --screens: number the files, keep them all")
    parser.add_argument("--count", type=int, default=0, help="stop after this many messages (0: never)")
    args = parser.parse_args()
    host, _, port = args.device.partition(":")
    load_messages()
    stream = StateStream(host, int(port or 80), token=args.token)
    stream.send_json({"enable": True, "send": "all"})
    received = 0
    pictures = 0
    try:
        while args.count == 0 or received < args.count:
            state = stream.recv_state()
            received += 1
            stamp = time.strftime("%H:%M:%S", time.localtime(state.timestamp / 1000.0))
            stamp += ".%03d" % (state.timestamp % 1000)
            if state.HasField("error"):
                error_pb = sys.modules["ovl_error_pb2"]
                print("%s error %s %s" % (stamp, error_pb.Severity.Name(state.error.severity),
                                          error_pb.Cause.Name(state.error.cause)), flush=True)
                continue
            if not state.updates:
                print("%s heartbeat" % stamp, flush=True)
            for update in state.updates:
                print("%s %s" % (stamp, describe(update)), flush=True)
                if args.screens and update.WhichOneof("state") == "frame":
                    screen = "front" if update.frame.screen == 0 else "back"
                    name = "%s-%05d.png" % (screen, pictures) if args.keep else screen + ".png"
                    os.makedirs(args.screens, exist_ok=True)
                    write_png(os.path.join(args.screens, name), *frame_pixels(update.frame))
                    pictures += 1
    except (StreamClosed, KeyboardInterrupt) as e:
        if isinstance(e, StreamClosed):
            print("stream ended: %s" % e, file=sys.stderr)
            return 1
    finally:
        stream.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
