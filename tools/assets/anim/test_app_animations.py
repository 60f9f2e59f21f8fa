#!/usr/bin/env python3
"""Draws the animation test app's pictures and writes them with the ".anim"
writer: the tracks that fill the front display and the train that the keys
move over them, a locomotive with its tender and three coaches, heading
right.

    test_app_animations.py NAME OUTPUT

Both loop over the same number of frames at the same rate, so that the
train's wheels turn as fast as the sleepers run by under it."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import anim_writer  # noqa: E402
from shared_animations import blank, pack  # noqa: E402

FRAMES = 8
FPS = 12

SKY = (0, 0, 0)
RAIL = (170, 170, 170)
SLEEPER = (120, 72, 32)
BALLAST = (60, 56, 52)


def tracks_72x16():
    """The line seen from the side: the rail on the bottom row but one, the
    sleepers and ballast under it running left one pixel a frame (the
    sleepers lie 8 pixels apart, one loop of frames)."""
    width, height = 72, 16
    frames = []
    for f in range(FRAMES):
        frame = blank(width, height, SKY + (255,))
        for x in range(width):
            frame[height - 2][x] = RAIL + (255,)
            sleeper = (x + f) % 8 < 3
            frame[height - 1][x] = (SLEEPER if sleeper else BALLAST) + (255,)
        frames.append((1, pack(frame, anim_writer.BGR888)))
    return dict(width=width, height=height, fps=FPS, frames=frames, sections=(), color_format=anim_writer.BGR888)


TRAIN_WIDTH, TRAIN_HEIGHT = 203, 15

# The pieces of the train, left to right (the back first). Each is drawn
# from its left edge x with its own helper; the gaps are the couplings.
GREEN, DARK_GREEN = (34, 139, 64), (20, 83, 45)
RED, DARK_RED = (185, 28, 28), (127, 29, 29)
BLACK_METAL, GREY_METAL, BRASS = (70, 70, 78), (150, 150, 160), (212, 175, 55)
WINDOW, ROOF = (253, 224, 120), (90, 90, 100)
SMOKE = (200, 200, 200)


def put(frame, x, y, colour, alpha=255):
    if 0 <= y < len(frame) and 0 <= x < len(frame[0]):
        frame[y][x] = colour + (alpha,)


def box(frame, x0, y0, x1, y1, colour):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            put(frame, x, y, colour)


# A wheel's spoke positions round its hub, one step a frame (clockwise, as
# the wheels of a train heading right turn).
SPOKES_SMALL = [(0, -1), (1, 0), (0, 1), (-1, 0)]
SPOKES_LARGE = [(0, -1), (1, -1), (1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1)]


def small_wheel(frame, cx, f):
    """A 3 x 3 wheel on the bottom rows, its centre at (cx, 13)."""
    cy = 13
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            put(frame, cx + dx, cy + dy, BLACK_METAL)
    sx, sy = SPOKES_SMALL[f % len(SPOKES_SMALL)]
    put(frame, cx + sx, cy + sy, GREY_METAL)


def driving_wheel(frame, cx, f):
    """A 5 x 5 driving wheel with a rim, a hub and one spoke that turns."""
    cy = 12
    for dx in range(-2, 3):
        for dy in range(-2, 3):
            if abs(dx) == 2 and abs(dy) == 2:
                continue
            rim = abs(dx) == 2 or abs(dy) == 2
            put(frame, cx + dx, cy + dy, GREY_METAL if rim else BLACK_METAL)
    put(frame, cx, cy, BRASS)
    sx, sy = SPOKES_LARGE[f % len(SPOKES_LARGE)]
    put(frame, cx + sx, cy + sy, GREY_METAL)


def coach(frame, x, f):
    """A 45-pixel coach: roof, red body with seven lit windows, two bogies."""
    w = 45
    box(frame, x + 1, 2, x + w - 2, 2, ROOF)
    box(frame, x, 3, x + w - 1, 10, RED)
    box(frame, x, 10, x + w - 1, 10, DARK_RED)
    for wx in range(x + 2, x + w - 4, 6):
        box(frame, wx, 5, wx + 3, 7, WINDOW)
    box(frame, x + 2, 11, x + w - 3, 11, BLACK_METAL)
    for cx in (x + 4, x + 8, x + w - 9, x + w - 5):
        small_wheel(frame, cx, f)
    return w


def tender(frame, x, f):
    """The tender, 22 pixels: a green tank with its coal heap, on four
    wheels."""
    w = 22
    box(frame, x, 5, x + w - 1, 10, GREEN)
    box(frame, x, 10, x + w - 1, 10, DARK_GREEN)
    box(frame, x + 2, 3, x + w - 3, 4, BLACK_METAL)
    box(frame, x + 1, 11, x + w - 2, 11, BLACK_METAL)
    for cx in (x + 4, x + 8, x + w - 9, x + w - 5):
        small_wheel(frame, cx, f)
    return w


def locomotive(frame, x, f):
    """The locomotive, 34 pixels, facing right: cab, boiler with dome and
    chimney, buffer beam, three driving wheels joined by a rod whose ends
    go round with the wheels, and a puff of smoke drifting back."""
    # Cab with its window and roof.
    box(frame, x, 1, x + 10, 1, ROOF)
    box(frame, x + 1, 2, x + 9, 10, GREEN)
    box(frame, x + 4, 3, x + 7, 5, WINDOW)
    # Boiler, dome, chimney, buffer beam.
    box(frame, x + 10, 5, x + 31, 9, GREEN)
    box(frame, x + 10, 9, x + 31, 9, DARK_GREEN)
    box(frame, x + 18, 3, x + 21, 4, BRASS)
    box(frame, x + 26, 1, x + 28, 4, BLACK_METAL)
    box(frame, x + 32, 8, x + 33, 11, RED)
    box(frame, x + 1, 10, x + 31, 10, BLACK_METAL)
    # Wheels and the rod between them, which rises and falls with the
    # spoke's height.
    centres = (x + 8, x + 15, x + 22)
    for cx in centres:
        driving_wheel(frame, cx, f)
    _, sy = SPOKES_LARGE[f % len(SPOKES_LARGE)]
    for rx in range(centres[0], centres[-1] + 1):
        put(frame, rx, 12 + sy, GREY_METAL)
    small_wheel(frame, x + 29, f)
    # Smoke: puffs leave the chimney and drift back and up as the train
    # runs, fading on their way.
    for age_offset in (0, FRAMES // 2):
        age = (f + age_offset) % FRAMES
        px = x + 27 - age
        py = 0 if age >= 2 else 1 - age // 2
        alpha = max(40, 230 - 26 * age)
        for dx in (0, 1):
            put(frame, px - dx, py, SMOKE, alpha)
    return 34


def train_203x15():
    """The train, looping its wheels and smoke; everything round it is
    transparent, so the tracks show through."""
    pieces = [coach, coach, coach, tender, locomotive]
    frames = []
    for f in range(FRAMES):
        frame = blank(TRAIN_WIDTH, TRAIN_HEIGHT)
        x = 0
        for i, piece in enumerate(pieces):
            x += piece(frame, x, f)
            if i < len(pieces) - 1:
                # The coupling between two pieces.
                box(frame, x, 9, x + 2, 9, BLACK_METAL)
                x += 3
        assert x == TRAIN_WIDTH, x
        frames.append((1, pack(frame, anim_writer.BGRA8888)))
    return dict(width=TRAIN_WIDTH, height=TRAIN_HEIGHT, fps=FPS, frames=frames, sections=(),
                color_format=anim_writer.BGRA8888)


ANIMATIONS = {
    "tracks_72x16": tracks_72x16,
    "train_203x15": train_203x15,
}


def main(argv):
    anim_writer.generator_main(argv, ANIMATIONS)


if __name__ == "__main__":
    main(sys.argv)
