#!/usr/bin/env python3
"""Draws the animations of the apps around the timer: the apps menu's title
icon, the soft-off app's turn-off and the power-on greeting of both displays,
and writes them with the ".anim" writer.

    main_apps_animations.py NAME OUTPUT"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "anim"))

import anim_writer  # noqa: E402
from shared_animations import blank, grey, pack, soft_dot  # noqa: E402


def tiles(size, spread, level):
    """Four square tiles meeting in the middle, `spread` pixels apart."""
    frame = blank(size, size)
    tile = 5
    centre = size // 2
    for ty in (-1, 1):
        for tx in (-1, 1):
            x0 = centre + (tx * spread) - (tile if tx < 0 else 0) + (0 if tx < 0 else 1)
            y0 = centre + (ty * spread) - (tile if ty < 0 else 0) + (0 if ty < 0 else 1)
            for y in range(max(0, y0), min(size, y0 + tile)):
                for x in range(max(0, x0), min(size, x0 + tile)):
                    frame[y][x] = grey(level)
    return frame


def apps_menu_front_13x13():
    """The apps title icon: the tiles fly together ("enter"), breathe
    ("steady") and fly apart ("exit")."""
    size = 13
    frames, sections = [], []
    display_frame = 0

    def add(name, pictures):
        nonlocal display_frame
        first, start = len(frames), display_frame
        for picture in pictures:
            frames.append((1, pack(picture, anim_writer.BGRA8888)))
            display_frame += 1
        sections.append((name, start, display_frame - 1, first, 0))

    add("enter", [tiles(size, s, 255) for s in (6, 4, 2, 1, 0)])
    add("steady", [tiles(size, 0, 255 - 60 * math.sin(math.pi * f / 12)) for f in range(12)])
    add("exit", [tiles(size, s, 255) for s in (0, 1, 2, 4, 6)])
    return dict(width=size, height=size, fps=15, frames=frames, sections=sections,
                color_format=anim_writer.BGRA8888)


def turn_off_72x16():
    """An old screen switching off: the picture's white collapses to a line,
    the line to a dot, and the dot fades out. Drawn over the dark display."""
    width, height = 72, 16
    frames = []
    for f in range(6):
        frame = blank(width, height, grey(0))
        half = (height / 2) * (1 - f / 6)
        for y in range(height):
            if abs(y + 0.5 - height / 2) <= half:
                for x in range(width):
                    frame[y][x] = grey(200)
        frames.append((1, pack(frame, anim_writer.BGR888)))
    for f in range(8):
        frame = blank(width, height, grey(0))
        reach = (width / 2) * (1 - f / 8)
        for x in range(width):
            if abs(x + 0.5 - width / 2) <= reach:
                frame[height // 2][x] = grey(255)
        frames.append((1, pack(frame, anim_writer.BGR888)))
    for f in range(6):
        frame = blank(width, height, grey(0))
        soft_dot(frame, width / 2, height / 2, 1.2, 1 - f / 6)
        frames.append((1, pack([[(r * a // 255, g * a // 255, b * a // 255, 255) for r, g, b, a in row]
                                for row in frame], anim_writer.BGR888)))
    frames.append((1, pack(blank(width, height, grey(0)), anim_writer.BGR888)))
    return dict(width=width, height=height, fps=30, frames=frames, sections=(), color_format=anim_writer.BGR888)


def greeting(width, height, colour_of, frames_count, color_format):
    """A slow light sweeping across a field of dots, looping ("loop")."""
    frames = []
    for f in range(frames_count):
        frame = blank(width, height, (0, 0, 0, 255))
        centre = (f / frames_count) * (width + 20) - 10
        for y in range(1, height, 3):
            for x in range(1, width, 3):
                glow = math.exp(-((x - centre) / 8.0) ** 2)
                frame[y][x] = colour_of(0.15 + 0.85 * glow, x / width)
        frames.append((1, pack(frame, color_format)))
    loop = ("loop", 0, frames_count - 1, 0, 0)
    return dict(width=width, height=height, fps=15, frames=frames, sections=[loop], color_format=color_format)


def front_power_on_72x16():
    def colour(level, across):
        r = 255 * (1 - across) + 80 * across
        g = 80 + 120 * across
        b = 120 + 135 * across
        return (round(r * level), round(g * level), round(b * level), 255)
    return greeting(72, 16, colour, 30, anim_writer.BGR888)


def back_power_on_148x80():
    def colour(level, _across):
        return grey(255 * level)
    return greeting(148, 80, colour, 20, anim_writer.BGR888)


ANIMATIONS = {
    "apps_menu_front_13x13": apps_menu_front_13x13,
    "turn_off_72x16": turn_off_72x16,
    "front_power_on_72x16": front_power_on_72x16,
    "back_power_on_148x80": back_power_on_148x80,
}


def main(argv):
    anim_writer.generator_main(argv, ANIMATIONS)


if __name__ == "__main__":
    main(sys.argv)
