#!/usr/bin/env python3
"""Draws a pixel-art source (*.pixels) as an RGBA PNG.

Source format: '#' at the start of a line begins a comment; a line
"colour C RRGGBB" or "colour C RRGGBBAA" gives the single character C its
colour ("colour C none" makes it transparent); every other line is one row of
pixels, top to bottom, one character a pixel. A file name ending in _WxH
(before the extension) must match the drawing's size."""

import os
import re
import struct
import sys
import zlib


class SourceError(Exception):
    pass


def parse(path):
    colours = {}
    rows = []
    with open(path, encoding="utf-8") as source:
        for line_no, raw in enumerate(source, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            words = line.split()
            if words[0] == "colour":
                m = re.fullmatch(r"colour (\S) (none|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})", line.strip())
                if not m:
                    raise SourceError(f"{path}:{line_no}: colour takes a character and RRGGBB[AA] or none")
                value = m.group(2)
                if value == "none":
                    colours[m.group(1)] = (0, 0, 0, 0)
                else:
                    value = value + "FF" if len(value) == 6 else value
                    colours[m.group(1)] = tuple(int(value[i:i + 2], 16) for i in range(0, 8, 2))
                continue
            row = line.strip()
            unknown = [c for c in row if c not in colours]
            if unknown:
                raise SourceError(f"{path}:{line_no}: no colour for {unknown[0]!r}")
            rows.append([colours[c] for c in row])
    if not rows:
        raise SourceError(f"{path}: no pixels")
    if any(len(r) != len(rows[0]) for r in rows):
        raise SourceError(f"{path}: rows of different widths")
    m = re.search(r"_(\d+)x(\d+)$", os.path.splitext(os.path.basename(path))[0])
    if m and (int(m.group(1)), int(m.group(2))) != (len(rows[0]), len(rows)):
        raise SourceError(f"{path}: drawn {len(rows[0])}x{len(rows)}, named {m.group(1)}x{m.group(2)}")
    return rows


def png_bytes(rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in rows)
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pixels_to_png.py SOURCE.pixels OUTPUT.png")
    try:
        data = png_bytes(parse(sys.argv[1]))
    except SourceError as error:
        sys.exit(str(error))
    with open(sys.argv[2] + ".tmp", "wb") as out:
        out.write(data)
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])


if __name__ == "__main__":
    main()
