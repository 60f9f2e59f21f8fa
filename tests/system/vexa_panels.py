"""The device's two panels as a test reads them through the control socket,
and the expected frames kept beside the tests as small PNG files.

A frame matches its expected file when every pixel outside the masked
rectangles (where an animation's phase is free) is within TOLERANCE of it
on every channel, allowing a few stray pixels (SLACK) for the dithering of
a fade that ends between two reads.

Run a test with VEXA_FRAMES_UPDATE=1 to write the frames it sees instead
(and look at them before committing)."""

import os
import struct
import zlib

FRONT_W, FRONT_H = 72, 16
BACK_W, BACK_H = 160, 80
TOLERANCE = 40
SLACK = 3
FRAMES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vexa_frames")
UPDATE = os.environ.get("VEXA_FRAMES_UPDATE") == "1"


class Panels:
    """Both panels at one instant: front rows of (r, g, b), back rows of grey."""

    def __init__(self, front, back):
        self.front = front
        self.back = back

    @staticmethod
    def parse(front_hex, back_hex):
        f = bytes.fromhex(front_hex)
        b = bytes.fromhex(back_hex)
        if len(f) != FRONT_W * FRONT_H * 3 or len(b) != BACK_W * BACK_H:
            raise OSError("short frame")
        front = [[tuple(f[(y * FRONT_W + x) * 3:(y * FRONT_W + x) * 3 + 3]) for x in range(FRONT_W)]
                 for y in range(FRONT_H)]
        back = [[b[y * BACK_W + x] for x in range(BACK_W)] for y in range(BACK_H)]
        return Panels(front, back)

    def front_sum(self, x1, x2, y1=0, y2=FRONT_H - 1):
        """(r, g, b) summed over the rectangle, ends included."""
        totals = [0, 0, 0]
        for y in range(y1, y2 + 1):
            for x in range(x1, x2 + 1):
                for c in range(3):
                    totals[c] += self.front[y][x][c]
        return totals

    def back_sum(self, x1, x2, y1, y2):
        return sum(self.back[y][x] for y in range(y1, y2 + 1) for x in range(x1, x2 + 1))


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, rows, colour):
    """8-bit RGB (colour) or grey rows, unfiltered."""
    height, width = len(rows), len(rows[0])
    if colour:
        raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in rows)
    else:
        raw = b"".join(b"\0" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2 if colour else 0, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(raw, 9)) +
                   _chunk(b"IEND", b""))


def read_png(path):
    """What write_png wrote (unfiltered 8-bit RGB or grey)."""
    with open(path, "rb") as file:
        data = file.read()
    pos, idat, width, height, colour = 8, b"", 0, 0, False
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, _, colour_type = struct.unpack(">IIBB", body[:10])
            colour = colour_type == 2
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    step = width * (3 if colour else 1) + 1
    rows = []
    for y in range(height):
        line = raw[y * step:(y + 1) * step]
        if line[0] != 0:
            raise ValueError("%s: filtered rows are not written by the tests" % path)
        line = line[1:]
        rows.append([tuple(line[x * 3:x * 3 + 3]) for x in range(width)] if colour else list(line))
    return rows


def masked(masks, x, y):
    return any(x1 <= x <= x2 and y1 <= y <= y2 for (x1, y1, x2, y2) in masks)


def mismatches(seen, expected, masks, colour):
    count = 0
    for y, (row_seen, row_expected) in enumerate(zip(seen, expected)):
        for x, (a, b) in enumerate(zip(row_seen, row_expected)):
            if masked(masks, x, y):
                continue
            if colour:
                if max(abs(a[c] - b[c]) for c in range(3)) > TOLERANCE:
                    count += 1
            elif abs(a - b) > TOLERANCE:
                count += 1
    return count


class Scene:
    """An expected pair of frames: "<name>-front.png" and "<name>-back.png",
    with the rectangles (x1, y1, x2, y2, ends included) left free on each."""

    def __init__(self, name, front_masks=(), back_masks=()):
        self.name = name
        self.front_masks = list(front_masks)
        # The status bar on the back's right edge shows the device's own state.
        self.back_masks = list(back_masks) + [(148, 0, 159, 79)]

    def paths(self):
        return (os.path.join(FRAMES_DIR, self.name + "-front.png"), os.path.join(FRAMES_DIR, self.name + "-back.png"))

    def difference(self, panels):
        """(front, back) mismatching pixels."""
        front_path, back_path = self.paths()
        return (mismatches(panels.front, read_png(front_path), self.front_masks, True),
                mismatches(panels.back, read_png(back_path), self.back_masks, False))

    def matches(self, panels):
        front, back = self.difference(panels)
        return front <= SLACK and back <= SLACK

    def save(self, panels):
        os.makedirs(FRAMES_DIR, exist_ok=True)
        front_path, back_path = self.paths()
        write_png(front_path, panels.front, True)
        write_png(back_path, panels.back, False)
