#!/usr/bin/env python3
"""Converts a PNG into an LVGL binary image (".image", version 9 header):
12 bytes of header (magic 0x19, colour format, flags, width, height, stride),
for indexed formats a palette of 2^bpp ARGB8888 entries, then the rows.

usage: png_to_image.py [--format F] INPUT.png OUTPUT.image
formats: ARGB8888 (default), XRGB8888, RGB888, RGB565, A8, A4, A2, A1, I8,
I4, I2, I1. Non-interlaced PNGs of every colour type are read."""

import argparse
import os
import struct
import sys
import zlib

# LVGL's colour format numbers.
FORMATS = {
    "I1": 7, "I2": 8, "I4": 9, "I8": 10,
    "A1": 11, "A2": 12, "A4": 13, "A8": 14,
    "RGB888": 15, "ARGB8888": 16, "XRGB8888": 17, "RGB565": 18,
}
MAGIC = 0x19


class ImageError(Exception):
    pass


def _chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ImageError("not a PNG")
    at = 8
    while at + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            raise ImageError("PNG chunk runs past the end")
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ImageError(f"PNG chunk {kind.decode('latin-1')} damaged")
        yield kind, body
        at += 12 + length
        if kind == b"IEND":
            return
    raise ImageError("PNG without its end")


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def _unfilter(raw, width, height, bits_per_pixel):
    unit = max(1, bits_per_pixel // 8)
    stride = (width * bits_per_pixel + 7) // 8
    if len(raw) < height * (stride + 1):
        raise ImageError("PNG pixel data too short")
    rows = []
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - unit] if x >= unit else 0
            b = prev[x]
            c = prev[x - unit] if x >= unit else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + ((a + b) >> 1)) & 0xFF
            elif kind == 4:
                line[x] = (line[x] + _paeth(a, b, c)) & 0xFF
            elif kind != 0:
                raise ImageError(f"PNG filter {kind} unknown")
        rows.append(bytes(line))
        prev = line
    return rows


def read_png(data):
    """Pixels of a PNG as rows of (r, g, b, a)."""
    header = None
    palette = []
    alpha = b""
    idat = b""
    for kind, body in _chunks(data):
        if kind == b"IHDR":
            if len(body) != 13:
                raise ImageError("PNG header damaged")
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body) - 2, 3)]
        elif kind == b"tRNS":
            alpha = body
        elif kind == b"IDAT":
            idat += body
    if header is None:
        raise ImageError("PNG without a header")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if channels is None or depth not in (1, 2, 4, 8, 16) or (colour not in (0, 3) and depth < 8) or \
            (colour == 3 and depth == 16):
        raise ImageError(f"PNG colour type {colour} at depth {depth} is not valid")
    if interlace:
        raise ImageError("interlaced PNGs are not read")
    if not 0 < width <= 0xFFFF or not 0 < height <= 0xFFFF:
        raise ImageError("PNG size out of range")
    try:
        raw = zlib.decompress(idat)
    except zlib.error as error:
        raise ImageError(f"PNG pixel data damaged: {error}")
    lines = _unfilter(raw, width, height, depth * channels)
    pixels = []
    for line in lines:
        if depth < 8:
            values = [(line[i * depth // 8] >> (8 - depth - (i * depth) % 8)) & ((1 << depth) - 1)
                      for i in range(width)]
        elif depth == 8:
            values = list(line)
        else:
            values = [line[i] for i in range(0, len(line), 2)]  # high bytes
        row = []
        for x in range(width):
            v = values[x * channels:(x + 1) * channels]
            if colour == 3:
                if v[0] >= len(palette):
                    raise ImageError("PNG index outside its palette")
                a = alpha[v[0]] if v[0] < len(alpha) else 255
                row.append(palette[v[0]] + (a,))
            elif colour == 0:
                g = v[0] * 255 // ((1 << depth) - 1) if depth < 8 else v[0]
                row.append((g, g, g, 255))
            elif colour == 4:
                row.append((v[0], v[0], v[0], v[1]))
            elif colour == 2:
                row.append((v[0], v[1], v[2], 255))
            else:
                row.append(tuple(v))
        pixels.append(row)
    return pixels


def _pack(values, bits):
    out = bytearray((len(values) * bits + 7) // 8)
    for i, v in enumerate(values):
        out[i * bits // 8] |= v << (8 - bits - (i * bits) % 8)
    return bytes(out)


def encode(pixels, name):
    """The ".image" file of the pixels in the format `name`."""
    if name not in FORMATS:
        raise ImageError(f"unknown format {name}")
    width, height = len(pixels[0]), len(pixels)
    body = b""
    rows = []
    if name.startswith("I"):
        bits = int(name[1:])
        colours = list(dict.fromkeys(px for row in pixels for px in row))
        if len(colours) > 1 << bits:
            raise ImageError(f"{len(colours)} colours do not fit {name}")
        colours += [(0, 0, 0, 0)] * ((1 << bits) - len(colours))
        body = b"".join(bytes((b, g, r, a)) for r, g, b, a in colours)
        index = {c: i for i, c in enumerate(colours)}
        rows = [_pack([index[px] for px in row], bits) for row in pixels]
    elif name in ("A1", "A2", "A4", "A8"):
        bits = int(name[1:])
        rows = [_pack([px[3] >> (8 - bits) for px in row], bits) for row in pixels]
    elif name == "ARGB8888":
        rows = [b"".join(bytes((b, g, r, a)) for r, g, b, a in row) for row in pixels]
    elif name == "XRGB8888":
        rows = [b"".join(bytes((b, g, r, 0xFF)) for r, g, b, _ in row) for row in pixels]
    elif name == "RGB888":
        rows = [b"".join(bytes((b, g, r)) for r, g, b, _ in row) for row in pixels]
    elif name == "RGB565":
        rows = [b"".join(struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3) for r, g, b, _ in row)
                for row in pixels]
    stride = len(rows[0])
    if stride > 0xFFFF:
        raise ImageError("image too wide for its header")
    header = struct.pack("<BBHHHHH", MAGIC, FORMATS[name], 0, width, height, stride, 0)
    return header + body + b"".join(rows)


def main():
    parser = argparse.ArgumentParser(description="Converts a PNG into an LVGL binary image.")
    parser.add_argument("--format", default="ARGB8888", choices=sorted(FORMATS))
    parser.add_argument("input")
    parser.add_argument("output")
    args = parser.parse_args()
    try:
        with open(args.input, "rb") as source:
            data = encode(read_png(source.read()), args.format)
    except (OSError, ImageError) as error:
        sys.exit(f"png_to_image: {args.input}: {error}")
    with open(args.output + ".tmp", "wb") as out:
        out.write(data)
    os.replace(args.output + ".tmp", args.output)


if __name__ == "__main__":
    main()
