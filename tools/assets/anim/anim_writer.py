#!/usr/bin/env python3
"""Writes ".anim" frame animations (signature "bicycle0") for the firmware's
animation reader: a header, the section table ("default" first) and the
frames, each stored run-length coded when that is smaller, raw otherwise.

Used as a module by the generators of the factory animations:
    write_anim(path, width, height, fps, frames, sections, color_format)
frames: list of (duration, pixels), pixels a bytes object of the packed
frame (Bgr888: b, g, r per pixel; Gray4: two pixels a byte, the first in
the high nibble; Bgra8888: b, g, r, a per pixel).
sections: list of (name, start, end, first_frame_index, duration_override)
after "default", which the writer adds.
"""
import os
import struct
import sys

SIGNATURE = b"bicycle0"
BGR888, GRAY4, BGRA8888 = 0, 1, 2
BLOCK_SIZE = {BGR888: 3, GRAY4: 1, BGRA8888: 4}
RAW, RLE = 0, 1


def packed_size(color_format, width, height):
    return {BGR888: width * height * 3, GRAY4: width * height // 2, BGRA8888: width * height * 4}[color_format]


def rle_encode(data, block):
    """The toolbox's block run-length code: a control byte with bit 7 set
    leads 1..127 literal blocks; without it, 3..127 repeats of one block."""
    blocks = [data[i:i + block] for i in range(0, len(data) - len(data) % block, block)]
    out = bytearray()
    literals = []

    def flush():
        while literals:
            chunk = literals[:127]
            del literals[:127]
            out.append(0x80 | len(chunk))
            for b in chunk:
                out.extend(b)

    i = 0
    while i < len(blocks):
        run = 1
        while i + run < len(blocks) and run < 127 and blocks[i + run] == blocks[i]:
            run += 1
        if run >= 3:
            flush()
            out.append(run)
            out += blocks[i]
            i += run
        else:
            literals.append(blocks[i])
            i += 1
    flush()
    return bytes(out)


def encode_anim(width, height, fps, frames, sections=(), color_format=BGRA8888):
    if not (1 <= width <= 255 and 1 <= height <= 255 and 1 <= fps <= 255):
        raise ValueError("width, height and fps must be 1..255")
    size = packed_size(color_format, width, height)
    if size == 0:
        raise ValueError("an animation needs at least one packed byte per frame")
    coded = []
    max_encoded = 0
    for duration, pixels in frames:
        if len(pixels) != size:
            raise ValueError("frame of %d bytes, expected %d" % (len(pixels), size))
        if not 1 <= duration <= 255:
            raise ValueError("frame duration must be 1..255")
        rle = rle_encode(pixels, BLOCK_SIZE[color_format])
        if len(rle) < size and len(rle) <= 0xFFFF:
            coded.append((RLE, duration, rle))
            max_encoded = max(max_encoded, len(rle))
        else:
            if size > 0xFFFF:
                raise ValueError("frame too large for a raw frame")
            coded.append((RAW, duration, bytes(pixels)))
    display_frames = sum(duration for duration, _ in frames)
    records = [("default", 0, display_frames - 1, 0, 0)] + list(sections)

    table_length = sum(13 + len(name.encode()) + 1 for name, *_ in records)
    frames_start = 36 + table_length
    offsets = []
    offset = frames_start
    for _, _, data in coded:
        offsets.append(offset)
        offset += 4 + len(data)

    table = bytearray()
    for name, start, end, first, override in records:
        if not (0 <= start <= end < display_frames and 0 <= first < len(coded)):
            raise ValueError("section %r does not fit the timeline" % name)
        table += struct.pack("<IIIB", start, end, offsets[first], override) + name.encode() + b"\0"
    body = bytearray()
    for encoding, duration, data in coded:
        body += struct.pack("<BBH", encoding, duration, len(data)) + data

    header = SIGNATURE + struct.pack("<BBBBBHBIIIII", 0, width, height, color_format, fps, max_encoded, 0,
                                     len(table), len(body), len(records), len(coded), display_frames)
    return bytes(header + table + body)


def write_anim(path, *args, **kwargs):
    with open(path, "wb") as out:
        out.write(encode_anim(*args, **kwargs))


def generator_main(argv, animations):
    """The command line every animation generator shares:
    SCRIPT NAME OUTPUT writes the animation NAME of `animations` (a table of
    functions returning the writer's arguments) to OUTPUT."""
    script = os.path.basename(argv[0]) if argv else "generator"
    if len(argv) != 3 or argv[1] not in animations:
        sys.exit("usage: %s {%s} OUTPUT" % (script, ",".join(sorted(animations))))
    spec = animations[argv[1]]()
    write_anim(argv[2], spec["width"], spec["height"], spec["fps"], spec["frames"], spec["sections"],
               spec["color_format"])
