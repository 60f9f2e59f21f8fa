#!/usr/bin/env python3
"""Writes a pixel-glyph font source (*.glyphs, see glyphs_to_lvgl.py) as an
LVGL binary font file (".font": tables "head", "cmap", "loca", "glyf"; one
bit per pixel, no kerning), the form the firmware loads from storage."""

import os
import struct
import sys

# The build runs this from the source tree: leave no bytecode there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from glyphs_to_lvgl import SourceError, all_glyphs, bitmap_bits, cmap_groups, parse  # noqa: E402

CMAP_FORMAT0_TINY = 2
CMAP_SPARSE_TINY = 3


def table(label, body):
    return struct.pack("<I4s", 8 + len(body), label) + body


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def signed_bits(value):
    """Bits a two's-complement field needs for the value."""
    n = 1
    while not -(1 << (n - 1)) <= value < (1 << (n - 1)):
        n += 1
    return n


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        self.bits.extend((value >> (n - 1 - i)) & 1 for i in range(n))

    def bytes(self):
        out = bytearray()
        for start in range(0, len(self.bits), 8):
            chunk = self.bits[start:start + 8] + [0] * (8 - len(self.bits[start:start + 8]))
            out.append(sum(b << (7 - i) for i, b in enumerate(chunk)))
        return bytes(out)


def build(font):
    glyphs = all_glyphs(font)
    groups = cmap_groups(list(glyphs))
    order = [code for _, _, _, codes in groups for code in codes]

    def width(g):
        return len(g["rows"][0]) if g["rows"] else 0

    adv_bits = max(max(g["adv"] for g in glyphs.values()).bit_length(), 1)
    xy_bits = max(signed_bits(v) for g in glyphs.values() for v in (g["ofs_x"], g["ofs_y"]))
    wh_bits = max(max(max(width(g), len(g["rows"])) for g in glyphs.values()).bit_length(), 1)
    if max(g["adv"] for g in glyphs.values()) > 0xFF or len(order) > 0xFFFE:
        raise SourceError("font too large for this writer")

    ascent = font["line_height"] - font["base_line"]
    descent = -font["base_line"]
    top = max(g["ofs_y"] + len(g["rows"]) for g in glyphs.values())
    bottom = min(g["ofs_y"] for g in glyphs.values())
    glyph_id_format = 0 if len(order) < 0x100 else 1
    head = struct.pack("<IHHHhHhHhhHHBBBBBBBBBBhH",
                       1, 4, font["line_height"], ascent, descent, ascent, descent, 0, bottom, top, 0, 0,
                       1, glyph_id_format, 0, 1, xy_bits, wh_bits, adv_bits, 0, 0, 0, descent, 1)

    subtables = bytearray()
    lists = bytearray()
    glyph_id = 1
    header_size = 12 + 16 * len(groups)
    for kind, first, length, codes in groups:
        if kind == "range":
            subtables += struct.pack("<IIHHHBB", 0, first, length, glyph_id, 0, CMAP_FORMAT0_TINY, 0)
        else:
            offset = header_size + len(lists)
            subtables += struct.pack("<IIHHHBB", offset, first, length, glyph_id, len(codes), CMAP_SPARSE_TINY, 0)
            lists += b"".join(struct.pack("<H", c - first) for c in codes)
        glyph_id += len(codes)
    cmap = table(b"cmap", pad4(struct.pack("<I", len(groups)) + bytes(subtables) + bytes(lists)))

    streams = [b""]
    for code in order:
        g = glyphs[code]
        b = Bits()
        b.put(g["adv"], adv_bits)
        b.put(g["ofs_x"] & ((1 << xy_bits) - 1), xy_bits)
        b.put(g["ofs_y"] & ((1 << xy_bits) - 1), xy_bits)
        b.put(width(g), wh_bits)
        b.put(len(g["rows"]), wh_bits)
        for bit in bitmap_bits(g["rows"]):
            b.put(bit, 1)
        streams.append(b.bytes())
    offsets = []
    at = 8
    for s in streams:
        offsets.append(at)
        at += len(s)
    loca = table(b"loca", struct.pack("<I", len(streams)) + b"".join(struct.pack("<I", o) for o in offsets))
    glyf = table(b"glyf", b"".join(streams))
    return table(b"head", pad4(head)) + cmap + loca + glyf


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: glyphs_to_font.py SOURCE.glyphs OUTPUT.font")
    source, output = sys.argv[1:]
    try:
        data = build(parse(source))
    except SourceError as error:
        sys.exit(str(error))
    temporary = output + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
