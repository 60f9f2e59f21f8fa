#!/usr/bin/env python3
"""Writes one small animation per colour format with the ".anim" writer, for
the test that reads them back: 4 x 2 pixels, a uniform first frame (stored
run-length coded) shown once and a varied second one (stored raw) shown
twice, and a section "second" from the second frame on.

    write_anim_fixtures.py OUTPUT_DIR"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import anim_writer  # noqa: E402

FIXTURES = {
    "bgr888": (anim_writer.BGR888, bytes((0x10, 0x20, 0x30)) * 8,
               bytes(v for i in range(8) for v in (i, 16 * i, 255 - i))),
    "bgra8888": (anim_writer.BGRA8888, bytes((1, 2, 3, 4)) * 8,
                 bytes(v for i in range(8) for v in (i, i + 1, i + 2, 30 * i))),
    "gray4": (anim_writer.GRAY4, bytes((0xAA,)) * 4, bytes((0xA5, 0x01, 0x23, 0x4F))),
}


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, (color_format, uniform, varied) in FIXTURES.items():
        anim_writer.write_anim(os.path.join(out_dir, name + ".anim"), 4, 2, 25, [(1, uniform), (2, varied)],
                               [("second", 1, 2, 1, 0)], color_format)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: write_anim_fixtures.py OUTPUT_DIR")
    main(sys.argv[1])
