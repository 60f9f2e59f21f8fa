#!/usr/bin/env python3
"""Draws the factory animations (the shared ones under /ext/apps_assets/
shared/animations, and the desktop's wipe) and writes them with the ".anim"
writer.

    shared_animations.py NAME OUTPUT

Every animation is computed here from a few numbers, so its look can be
changed in one place. Frames are lists of rows of (r, g, b, a) tuples until
they are packed for the file's colour format."""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import anim_writer  # noqa: E402


def blank(width, height, colour=(0, 0, 0, 0)):
    return [[colour] * width for _ in range(height)]


def pack(frame, color_format):
    out = bytearray()
    if color_format == anim_writer.GRAY4:
        levels = [min(15, max(0, round(r / 17))) for row in frame for (r, _, _, _) in row]
        for i in range(0, len(levels), 2):
            out.append(levels[i] << 4 | levels[i + 1])
        return bytes(out)
    for row in frame:
        for r, g, b, a in row:
            out += bytes((b, g, r)) if color_format == anim_writer.BGR888 else bytes((b, g, r, a))
    return bytes(out)


def grey(level, alpha=255):
    level = min(255, max(0, round(level)))
    return (level, level, level, alpha)


def soft_dot(frame, cx, cy, radius, brightness):
    """A white disc with a one-pixel soft edge, as alpha over transparency;
    a brighter dot wins where two meet."""
    for y, row in enumerate(frame):
        for x in range(len(row)):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            cover = min(1.0, max(0.0, radius + 0.5 - d))
            alpha = round(255 * cover * brightness)
            if alpha > row[x][3]:
                row[x] = (255, 255, 255, alpha)


def spinner(size, dots, radius, dot_radius):
    """A ring of dots whose bright head runs round clockwise with a fading
    tail, one step a frame, looping."""
    frames = []
    centre = size / 2
    for step in range(dots):
        frame = blank(size, size)
        for k in range(dots):
            age = (step - k) % dots
            brightness = max(0.15, 1.0 - age * 0.25)
            angle = 2 * math.pi * k / dots - math.pi / 2
            soft_dot(frame, centre + radius * math.cos(angle), centre + radius * math.sin(angle), dot_radius,
                     brightness)
        frames.append((1, pack(frame, anim_writer.BGRA8888)))
    return dict(width=size, height=size, fps=12, frames=frames, sections=(), color_format=anim_writer.BGRA8888)


def spinner_front_8x8():
    return spinner(8, 8, 2.8, 0.75)


def spinner_back_16x16():
    return spinner(16, 12, 5.8, 1.5)


WAVE_FRAMES = 30


def wave_invitation_72x16():
    """A glowing ripple sweeping left to right, drawn additively over a card
    or scene: 30 frames (the title cards bounce their content with them),
    then a dark frame that stays shown when it has played. The section
    "idle" is that dark frame alone."""
    width, height = 72, 16
    frames = []
    for f in range(WAVE_FRAMES):
        frame = blank(width, height, grey(0))
        centre = -12 + f * (width + 24) / (WAVE_FRAMES - 1)
        fade = math.sin(math.pi * (f + 1) / (WAVE_FRAMES + 1))
        for x in range(width):
            across = math.exp(-((x - centre) / 9.0) ** 2)
            crest = height / 2 + 3.5 * math.sin(x / 4.0 - f / 2.5)
            for y in range(height):
                glow = across * math.exp(-((y - crest) / 2.6) ** 2) * fade
                frame[y][x] = grey(255 * glow)
        frames.append((1, pack(frame, anim_writer.GRAY4)))
    frames.append((1, pack(blank(width, height, grey(0)), anim_writer.GRAY4)))
    idle = ("idle", WAVE_FRAMES, WAVE_FRAMES, WAVE_FRAMES, 0)
    return dict(width=width, height=height, fps=30, frames=frames, sections=[idle],
                color_format=anim_writer.GRAY4)


def transition_select_72x16():
    """The flash of a choice, added over the old screen: light opens from
    the middle and covers the display within 100 ms, then fades out over a
    second, the middle last."""
    width, height = 72, 16
    frames = []
    cx, cy = width / 2, height / 2

    def ellipse_distance(x, y):
        return math.hypot((x + 0.5 - cx) / (width / 2), (y + 0.5 - cy) / (height / 2))

    for f in range(3):
        reach = (f + 1) / 3 * 1.5
        frame = blank(width, height, grey(0))
        for y in range(height):
            for x in range(width):
                frame[y][x] = grey(255 * min(1.0, max(0.0, (reach - ellipse_distance(x, y)) * 4)))
        frames.append((1, pack(frame, anim_writer.BGR888)))
    fade_frames = 30
    for f in range(fade_frames + 1):
        t = f / fade_frames
        frame = blank(width, height, grey(0))
        for y in range(height):
            for x in range(width):
                # The edges darken first.
                level = 1.0 - t * (1.0 + 0.6 * ellipse_distance(x, y))
                frame[y][x] = grey(255 * min(1.0, max(0.0, level)))
        frames.append((1, pack(frame, anim_writer.BGR888)))
    return dict(width=width, height=height, fps=30, frames=frames, sections=(), color_format=anim_writer.BGR888)


# 3 x 5 capitals for the menu words.
LETTERS = {
    "A": ["###", "#.#", "###", "#.#", "#.#"],
    "E": ["###", "#..", "##.", "#..", "###"],
    "P": ["##.", "#.#", "##.", "#..", "#.."],
    "R": ["##.", "#.#", "##.", "#.#", "#.#"],
    "S": ["###", "#..", "###", "..#", "###"],
    "T": ["###", ".#.", ".#.", ".#.", ".#."],
    "U": ["#.#", "#.#", "#.#", "#.#", "###"],
}

# Up and down hints at the right: which way the other option lies.
ARROW_UP = [".#.", "###"]
ARROW_DOWN = ["###", ".#."]


def menu_page(word, arrow, arrow_level, width=31, height=16):
    """One option: its word in white, left-aligned and centred vertically,
    and an arrow towards the other option at the given brightness."""
    page = blank(width, height, grey(0))
    x = 1
    for letter in word:
        for dy, line in enumerate(LETTERS[letter]):
            for dx, c in enumerate(line):
                if c == "#":
                    page[5 + dy][x + dx] = grey(255)
        x += 4
    for dy, line in enumerate(arrow):
        for dx, c in enumerate(line):
            if c == "#":
                page[7 + dy][width - 5 + dx] = grey(arrow_level)
    return page


def scrolled(upper, lower, offset):
    """The two pages stacked, `upper` above `lower`, seen `offset` rows
    down from the top of `upper`."""
    stacked = upper + lower
    return stacked[offset:offset + len(upper)]


def start_menu_31x16():
    """The two-option start menu ("START", "SETUP"): each option loops with
    a breathing arrow towards the other one; a change of option scrolls the
    words by a page."""
    fmt = anim_writer.BGR888
    start_bright, start_dim = menu_page("START", ARROW_DOWN, 255), menu_page("START", ARROW_DOWN, 90)
    setup_bright, setup_dim = menu_page("SETUP", ARROW_UP, 255), menu_page("SETUP", ARROW_UP, 90)
    steps = [2, 5, 8, 11, 13, 15, 16]
    frames = []
    sections = []
    display_frame = 0

    def add(name, pages):
        nonlocal display_frame
        first = len(frames)
        start = display_frame
        for duration, page in pages:
            frames.append((duration, pack(page, fmt)))
            display_frame += duration
        sections.append((name, start, display_frame - 1, first, 0))

    add("item-0", [(15, start_bright), (15, start_dim)])
    add("transition-0-to-1", [(1, scrolled(start_bright, setup_bright, s)) for s in steps])
    add("item-1", [(15, setup_bright), (15, setup_dim)])
    add("transition-1-to-0", [(1, scrolled(start_bright, setup_bright, 16 - s)) for s in steps])
    return dict(width=31, height=16, fps=30, frames=frames, sections=sections, color_format=fmt)


def horizontal_mask_transition_72x16():
    """The desktop's wipe, multiplied over the front display as the black
    fade lifts: white uncovers, black hides. "left_to_right" uncovers from
    the left edge, "right_to_left" from the right, each ending all white."""
    width, height, steps, edge = 72, 16, 10, 6
    fmt = anim_writer.BGR888

    def wipe(step, from_left):
        # The soft edge runs from off one side to off the other.
        front = -edge + (width + 2 * edge) * (step + 1) / steps
        row = []
        for x in range(width):
            distance = (front - x) if from_left else (front - (width - 1 - x))
            row.append(grey(255 * min(1.0, max(0.0, distance / edge))))
        return [list(row) for _ in range(height)]

    frames = [(1, pack(wipe(i, True), fmt)) for i in range(steps)]
    frames += [(1, pack(wipe(i, False), fmt)) for i in range(steps)]
    sections = [("left_to_right", 0, steps - 1, 0, 0), ("right_to_left", steps, 2 * steps - 1, steps, 0)]
    return dict(width=width, height=height, fps=30, frames=frames, sections=sections, color_format=fmt)


ANIMATIONS = {
    "spinner_front_8x8": spinner_front_8x8,
    "spinner_back_16x16": spinner_back_16x16,
    "wave_invitation_72x16": wave_invitation_72x16,
    "transition_select_72x16": transition_select_72x16,
    "start_menu_31x16": start_menu_31x16,
    "horizontal_mask_transition_72x16": horizontal_mask_transition_72x16,
}


def main(argv):
    anim_writer.generator_main(argv, ANIMATIONS)


if __name__ == "__main__":
    main(sys.argv)
