#!/usr/bin/env python3
"""Draws the settings apps' animations and writes them with the ".anim"
writer: the settings menu's title icon (a cog) and the Bluetooth app's
pairing icon.

    settings_animations.py NAME OUTPUT"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import anim_writer  # noqa: E402
from shared_animations import blank, pack  # noqa: E402

# Samples per pixel side when a shape's cover becomes a pixel's alpha.
SUPERSAMPLE = 4


def coverage(width, height, inside, colour=(255, 255, 255), level=1.0):
    """The shape `inside(x, y)` (pixel units, y down) in the colour, each
    pixel's alpha the part of it the shape covers."""
    frame = blank(width, height)
    step = 1 / SUPERSAMPLE
    for y in range(height):
        for x in range(width):
            hits = sum(inside(x + (i + 0.5) * step, y + (j + 0.5) * step)
                       for i in range(SUPERSAMPLE) for j in range(SUPERSAMPLE))
            alpha = round(255 * level * hits / SUPERSAMPLE ** 2)
            if alpha:
                frame[y][x] = colour + (alpha,)
    return frame


def cog(size, angle, scale, teeth=8):
    """A cog of `teeth` square teeth round a disc with a hole, turned by
    `angle` (radians) and scaled about the middle of the picture."""
    centre = size / 2
    body, hole, tooth_length, tooth_width = 0.33 * size, 0.14 * size, 0.49 * size, 0.19 * size

    def inside(x, y):
        if scale <= 0:
            return False
        dx, dy = (x - centre) / scale, (y - centre) / scale
        r = math.hypot(dx, dy)
        if r < hole:
            return False
        if r <= body:
            return True
        for k in range(teeth):
            a = angle + 2 * math.pi * k / teeth
            along = dx * math.cos(a) + dy * math.sin(a)
            across = -dx * math.sin(a) + dy * math.cos(a)
            if 0 < along <= tooth_length and abs(across) <= tooth_width / 2:
                return True
        return False
    return inside


def settings_front_13x13():
    """The settings title icon: the cog turns in while it grows ("enter"),
    turns on by one tooth ("steady", which ends as it began) and turns away
    while it shrinks ("exit")."""
    size, teeth = 13, 8
    pitch = 2 * math.pi / teeth
    frames, sections = [], []
    display_frame = 0

    def add(name, poses):
        nonlocal display_frame
        first, start = len(frames), display_frame
        for angle, scale in poses:
            frames.append((1, pack(coverage(size, size, cog(size, angle, scale, teeth)), anim_writer.BGRA8888)))
            display_frame += 1
        sections.append((name, start, display_frame - 1, first, 0))

    grow = [0.3, 0.5, 0.7, 0.85, 1.0]
    add("enter", [(-pitch * (1 - s), s) for s in grow])
    add("steady", [(pitch * f / 12, 1.0) for f in range(13)])
    add("exit", [(pitch * (1 - s), s) for s in reversed(grow)] + [(pitch, 0.0)])
    return dict(width=size, height=size, fps=15, frames=frames, sections=sections,
                color_format=anim_writer.BGRA8888)


# The Bluetooth rune of the front icons; "W" marks the signal beside it.
BLE_RUNE = [
    "...B....",
    "...BB...",
    ".B.B.B..",
    "..BBB.W.",
    "..BBB.W.",
    ".B.B.B..",
    "...BB...",
    "...B....",
]
BLE_BLUE = (0x2F, 0x80, 0xED)


def ble_pairing_8x8():
    """Pairing mode on the front display, looping: the blue rune breathes
    and a white signal blinks beside it."""
    steps = 12
    frames = []
    for f in range(steps):
        rune_level = 0.6 + 0.4 * math.cos(2 * math.pi * f / steps)
        signal_on = f < steps // 2
        frame = blank(8, 8)
        for y, row in enumerate(BLE_RUNE):
            for x, c in enumerate(row):
                if c == "B":
                    frame[y][x] = BLE_BLUE + (round(255 * rune_level),)
                elif c == "W" and signal_on:
                    frame[y][x] = (255, 255, 255, 255)
        frames.append((1, pack(frame, anim_writer.BGRA8888)))
    return dict(width=8, height=8, fps=8, frames=frames, sections=(), color_format=anim_writer.BGRA8888)


ANIMATIONS = {
    "settings_front_13x13": settings_front_13x13,
    "ble_pairing_8x8": ble_pairing_8x8,
}


def main(argv):
    anim_writer.generator_main(argv, ANIMATIONS)


if __name__ == "__main__":
    main(sys.argv)
