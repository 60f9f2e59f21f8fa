#!/usr/bin/env python3
"""Draws the timer app's factory animations (/ext/apps_assets/vexa/
animations and the example themes' backgrounds) and writes them with the
".anim" writer.

    vexa_animations.py NAME OUTPUT

Each animation is computed from a few numbers: the work colour is the
device's red, rest its green, and every mask is grey (white lets the
picture through when multiplied, adds light when added)."""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "anim"))
sys.path.insert(0, HERE)

import anim_writer  # noqa: E402
from shared_animations import blank, grey, pack  # noqa: E402
from vexa_letters import draw_text, text_width  # noqa: E402

WORK = (255, 60, 74)
REST = (10, 233, 116)
FPS = 30


def clamp(v):
    return min(1.0, max(0.0, v))


def tint(colour, level, alpha=255):
    return tuple(min(255, max(0, round(c * level))) for c in colour) + (alpha,)


def anim(width, height, frames, sections=(), color_format=anim_writer.BGR888, fps=FPS):
    return dict(width=width, height=height, fps=fps,
                frames=[(1, pack(f, color_format)) for f in frames], sections=sections,
                color_format=color_format)


def frames_for(ms):
    return max(1, round(ms * FPS / 1000))


def start_logo(word, colour):
    """The preset's name written in its colour, letter by letter, each
    fading in over four frames; the last frame holds the whole word."""
    width, height = 41, 16
    x0 = (width - text_width(word)) // 2
    frames = []
    steps = len(word) * 3 + 4
    for f in range(steps + 1):
        frame = blank(width, height, (0, 0, 0, 0))
        for i in range(len(word)):
            level = clamp((f - i * 3) / 4)
            if level > 0:
                draw_text(frame, word, x0, 5, tint(colour, 1.0, round(255 * level)), only=i)
        frames.append(frame)
    return anim(width, height, frames, color_format=anim_writer.BGRA8888)


def start_logo_vexa_41x16():
    return start_logo("VEXA", WORK)


def start_logo_custom_41x16():
    return start_logo("CUSTOM", (90, 150, 255))


def ellipse(x, y, width, height):
    return math.hypot((x + 0.5 - width / 2) / (width / 2), (y + 0.5 - height / 2) / (height / 2))


def transition_oval_72x16():
    """Multiplied over the screen: an oval of light closes to black by the
    peak (340 ms) and opens again on the new screen."""
    width, height = 72, 16
    half = frames_for(340)
    frames = []
    for f in range(2 * half + 1):
        reach = 1.5 * abs(f - half) / half
        frame = blank(width, height, grey(0))
        for y in range(height):
            for x in range(width):
                frame[y][x] = grey(255 * clamp((reach - ellipse(x, y, width, height)) * 3))
        frames.append(frame)
    return anim(width, height, frames)


def transition_skip_72x16():
    """Added over the screen: a bright band sweeps from left to right."""
    width, height = 72, 16
    count = frames_for(500)
    frames = []
    for f in range(count + 1):
        centre = -16 + (width + 32) * f / count
        frame = blank(width, height, grey(0))
        for y in range(height):
            for x in range(width):
                lean = x + (y - height / 2) * 0.5
                frame[y][x] = grey(255 * math.exp(-((lean - centre) / 7.0) ** 2))
        frames.append(frame)
    return anim(width, height, frames)


def select(colour):
    """The choice flash in a colour: light opens from the middle within
    100 ms, then fades out over a second, the middle last."""
    width, height = 72, 16
    frames = []
    for f in range(3):
        reach = (f + 1) / 3 * 1.5
        frame = blank(width, height, grey(0))
        for y in range(height):
            for x in range(width):
                frame[y][x] = tint(colour, clamp((reach - ellipse(x, y, width, height)) * 4))
        frames.append(frame)
    fade = frames_for(1000)
    for f in range(fade + 1):
        t = f / fade
        frame = blank(width, height, grey(0))
        for y in range(height):
            for x in range(width):
                frame[y][x] = tint(colour, clamp(1.0 - t * (1.0 + 0.6 * ellipse(x, y, width, height))))
        frames.append(frame)
    return anim(width, height, frames)


def transition_select_red_72x16():
    return select(WORK)


def transition_select_green_72x16():
    return select(REST)


def done(colour):
    """The end of an interval: its colour fills the display from the left
    in 134 ms, then fades over half a second."""
    width, height = 72, 16
    fill, fade = frames_for(134), frames_for(500)
    frames = []
    for f in range(1, fill + 1):
        front = (width + 8) * f / fill
        frame = blank(width, height, grey(0))
        for y in range(height):
            for x in range(width):
                frame[y][x] = tint(colour, clamp((front - x) / 8))
        frames.append(frame)
    for f in range(1, fade + 1):
        level = 1.0 - f / fade
        frames.append([[tint(colour, level) for _ in range(width)] for _ in range(height)])
    return anim(width, height, frames)


def transition_done_vexa_72x16():
    return done(WORK)


def transition_done_rest_72x16():
    return done(REST)


def transition_flash_72x16():
    """A white flash: up in 125 ms, down in 125 ms."""
    width, height = 72, 16
    half = frames_for(125)
    frames = []
    for f in range(2 * half + 1):
        level = 1.0 - abs(f - half) / half
        frames.append(blank(width, height, grey(255 * level)))
    return anim(width, height, frames)


def transition_pause_72x16():
    """Added over the paused still once: a soft white ring runs out from
    the middle and fades."""
    width, height = 72, 16
    count = 10
    frames = []
    for f in range(count + 1):
        radius = 1.6 * f / count
        strength = 1.0 - f / count
        frame = blank(width, height, grey(0))
        for y in range(height):
            for x in range(width):
                d = ellipse(x, y, width, height)
                frame[y][x] = grey(200 * strength * math.exp(-((d - radius) / 0.25) ** 2))
        frames.append(frame)
    return anim(width, height, frames)


def glow_wave(width, height, colour, count, phase_scale=1.0):
    frames = []
    for f in range(count):
        phase = 2 * math.pi * f / count
        frame = blank(width, height, grey(0))
        for y in range(height):
            for x in range(width):
                wave = 0.5 + 0.5 * math.sin(x / 6.0 * phase_scale - phase + math.sin(y / 5.0 + phase))
                vertical = 0.55 + 0.45 * math.cos((y + 0.5 - height / 2) / height * math.pi)
                frame[y][x] = tint(colour, 0.15 + 0.85 * wave * vertical)
        frames.append(frame)
    return frames


def indicator_vexa_72x16():
    """The default theme behind an endless work interval: a red glow that
    drifts across the display, looping."""
    return anim(72, 16, glow_wave(72, 16, WORK, 30))


def indicator_vexa_transition_72x16():
    """From the endless glow to the countdown's picture: the glow's first
    frame darkens from the right edge in 666 ms."""
    width, height = 72, 16
    base = glow_wave(width, height, WORK, 30)[0]
    count = frames_for(666)
    frames = []
    for f in range(count + 1):
        front = width - (width + 10) * f / count
        frame = blank(width, height, grey(0))
        for y in range(height):
            for x in range(width):
                keep = clamp((front - x) / 10)
                r, g, b, _ = base[y][x]
                frame[y][x] = (round(r * keep), round(g * keep), round(b * keep), 255)
        frames.append(frame)
    return anim(width, height, frames)


def particles(width, height, colour, count, rising, seed):
    """Sparks of the colour drifting up (or down) across a dark field,
    looping: each spark returns to its start after `count` frames."""
    import random
    rnd = random.Random(seed)
    sparks = [(rnd.uniform(0, width), rnd.uniform(0, height), rnd.uniform(0.4, 1.0)) for _ in range(14)]
    frames = []
    for f in range(count):
        frame = blank(width, height, grey(0))
        for sx, sy, bright in sparks:
            travel = height * f / count * (-1 if rising else 1)
            y = (sy + travel) % height
            x = sx + math.sin(2 * math.pi * f / count + sy) * 1.5
            for py in range(height):
                for px in range(width):
                    d = math.hypot(px + 0.5 - x, py + 0.5 - y)
                    level = bright * clamp(1.2 - d)
                    if level > 0:
                        old = frame[py][px]
                        new = tint(colour, level)
                        frame[py][px] = tuple(max(a, b) for a, b in zip(old, new))
        frames.append(frame)
    return frames


def particles_vexa_41x16():
    return anim(41, 16, particles(41, 16, WORK, 24, True, 41))


def particles_rest_41x16():
    return anim(41, 16, particles(41, 16, REST, 24, False, 16))


def progress_vexa_41x16():
    """The work bar that slides in from the left as the interval runs: a
    red fill with a light shimmer running along it, looping."""
    width, height, count = 41, 16, 20
    frames = []
    for f in range(count):
        frame = blank(width, height, grey(0))
        shimmer = width * f / count
        for y in range(height):
            for x in range(width):
                glint = math.exp(-(((x - shimmer) % width) / 4.0) ** 2)
                level = 0.7 + 0.3 * glint
                r, g, b, a = tint(WORK, level)
                frame[y][x] = (min(255, r + round(80 * glint)), min(255, g + round(80 * glint)),
                               min(255, b + round(80 * glint)), a)
        frames.append(frame)
    return anim(width, height, frames)


def progress_rest_41x22():
    """The rest picture that moves down as the interval runs: a green fill
    under a rolling wave line, 22 rows so its top shows as it moves."""
    width, height, count = 41, 22, 20
    frames = []
    for f in range(count):
        frame = blank(width, height, grey(0))
        phase = 2 * math.pi * f / count
        for x in range(width):
            surface = 3 + 1.5 * math.sin(x / 4.0 + phase)
            for y in range(height):
                frame[y][x] = tint(REST, clamp(y - surface + 1) * (0.6 + 0.4 * clamp(1.5 - abs(y - surface))))
        frames.append(frame)
    return anim(width, height, frames)


def arrow(colour):
    """A right arrow that breathes, looping."""
    shape = ["#....", "##...", "###..", "##...", "#...."]
    count = 20
    frames = []
    for f in range(count):
        level = 0.35 + 0.65 * (0.5 + 0.5 * math.cos(2 * math.pi * f / count))
        frame = blank(5, 5, (0, 0, 0, 0))
        for y, row in enumerate(shape):
            for x, c in enumerate(row):
                if c == "#":
                    frame[y][x + 1] = tint(colour, 1.0, round(255 * level))
        frames.append(frame)
    return anim(5, 5, frames, color_format=anim_writer.BGRA8888)


def arrow_red_5x5():
    return arrow(WORK)


def arrow_green_5x5():
    return arrow(REST)


def overview_72x16():
    """Behind the work and rest lengths, once: the left half warms to red
    and the right to green, dimmed so the text stays readable."""
    width, height = 72, 16
    count = 20
    frames = []
    for f in range(count + 1):
        t = f / count
        frame = blank(width, height, grey(0))
        for y in range(height):
            for x in range(width):
                colour = WORK if x < width / 2 else REST
                edge = clamp(t * 1.4 - abs(x + 0.5 - width / 2) / width)
                frame[y][x] = tint(colour, 0.3 * edge * (1 - y / (height * 1.5)))
        frames.append(frame)
    return anim(width, height, frames)


def ending_particles_72x16():
    return anim(72, 16, particles(72, 16, (255, 190, 90), 30, True, 72))


def ending_progress_72x16():
    """Once, when the summary bars are lit: a gold sweep over the display
    that leaves it dark."""
    width, height = 72, 16
    count = 24
    frames = []
    for f in range(count + 1):
        centre = -12 + (width + 24) * f / count
        frame = blank(width, height, grey(0))
        for y in range(height):
            for x in range(width):
                frame[y][x] = tint((255, 190, 90), math.exp(-((x - centre) / 8.0) ** 2))
        frames.append(frame)
    return anim(width, height, frames)


def finished_confetti_72x16():
    """Confetti of the work, rest and gold colours falling, looping."""
    import random
    width, height, count = 72, 16, 36
    rnd = random.Random(7216)
    pieces = [(rnd.uniform(0, width), rnd.uniform(0, height), rnd.choice([WORK, REST, (255, 190, 90)]),
               rnd.choice([1, 2])) for _ in range(26)]
    frames = []
    for f in range(count):
        frame = blank(width, height, grey(0))
        for px, py, colour, speed in pieces:
            y = int((py + height * speed * f / count) % height)
            x = int(px + 2 * math.sin(2 * math.pi * f / count + py)) % width
            frame[y][x] = tint(colour, 1.0)
            if speed == 2 and y + 1 < height:
                frame[y + 1][x] = tint(colour, 0.5)
        frames.append(frame)
    return anim(width, height, frames)


def theme_aurora_72x16():
    """The example theme "aurora": green and violet curtains waving."""
    width, height, count = 72, 16, 40
    frames = []
    for f in range(count):
        phase = 2 * math.pi * f / count
        frame = blank(width, height, grey(0))
        for y in range(height):
            for x in range(width):
                band = 0.5 + 0.5 * math.sin(x / 7.0 + phase + 1.5 * math.sin(x / 13.0 - phase))
                fall = clamp(1.0 - y / height * (0.6 + 0.6 * band))
                g = 200 * band * fall
                r = 120 * (1 - band) * fall
                b = 160 * fall * (0.4 + 0.6 * (1 - band))
                frame[y][x] = (round(r), round(g), round(b), 255)
        frames.append(frame)
    return anim(width, height, frames)


ANIMATIONS = {name: fn for name, fn in globals().items()
              if callable(fn) and name[-1].isdigit() and "x" in name.rsplit("_", 1)[-1]}


def main(argv):
    anim_writer.generator_main(argv, ANIMATIONS)


if __name__ == "__main__":
    main(sys.argv)
