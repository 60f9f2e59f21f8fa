#!/usr/bin/env python3
"""Draws the timer app's larger factory images as PNGs (the build converts
them to ".image"), and the example theme "ember"'s PNG background.

    vexa_images.py NAME OUTPUT.png"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "images"))
sys.path.insert(0, HERE)

from pixels_to_png import png_bytes  # noqa: E402
from vexa_letters import draw_text, text_width  # noqa: E402

WORK = (255, 60, 74)
REST = (10, 233, 116)
CLEAR = (0, 0, 0, 0)


def canvas(width, height, colour=CLEAR):
    return [[colour] * width for _ in range(height)]


def header(word):
    """The nav bar's header on the back display: the word in white,
    centred, on transparency."""
    width, height = 41, 16
    rows = canvas(width, height)
    draw_text(rows, word, (width - text_width(word)) // 2, 5, (255, 255, 255, 255))
    return rows


def pill_distance(x, y, width, height):
    """Distance outside a pill shape filling the box (negative inside)."""
    r = height / 2 - 0.5
    cx = min(max(x + 0.5, r + 0.5), width - r - 0.5)
    return math.hypot(x + 0.5 - cx, y + 0.5 - height / 2) - r


def indicator_mask():
    """Multiplied over the progress picture: white inside the indicator's
    pill, black outside, soft at the edge."""
    width, height = 41, 16
    rows = canvas(width, height)
    for y in range(height):
        for x in range(width):
            level = round(255 * min(1.0, max(0.0, 0.5 - pill_distance(x, y, width, height))))
            rows[y][x] = (level, level, level, 255)
    return rows


def indicator_outline(colour):
    """Drawn over the progress: the pill's one-pixel rim in the colour,
    transparent inside and out."""
    width, height = 41, 16
    rows = canvas(width, height)
    for y in range(height):
        for x in range(width):
            d = pill_distance(x, y, width, height)
            cover = max(0.0, 1.0 - abs(d + 0.5))
            if cover > 0:
                rows[y][x] = colour + (round(255 * cover),)
    return rows


def theme_ember_72x16():
    """The example theme "ember": a low sun in a red-to-amber sky."""
    width, height = 72, 16
    rows = canvas(width, height)
    for y in range(height):
        for x in range(width):
            t = y / (height - 1)
            sky = (round(60 + 195 * t), round(10 + 110 * t * t), round(40 * (1 - t)))
            sun = max(0.0, 1.0 - math.hypot((x - 50) / 6.0, (y - 13) / 6.0))
            rows[y][x] = tuple(min(255, round(c + 255 * sun)) for c in sky) + (255,)
    return rows


IMAGES = {
    "header_vexa_41x16": lambda: header("VEXA"),
    "header_custom_41x16": lambda: header("CUSTOM"),
    "indicator_mask_41x16": indicator_mask,
    "indicator_vexa_41x16": lambda: indicator_outline(WORK),
    "indicator_rest_41x16": lambda: indicator_outline(REST),
    "theme_ember_72x16": theme_ember_72x16,
}


def main(argv):
    if len(argv) != 3 or argv[1] not in IMAGES:
        sys.exit("usage: vexa_images.py {%s} OUTPUT.png" % ",".join(sorted(IMAGES)))
    data = png_bytes(IMAGES[argv[1]]())
    with open(argv[2] + ".tmp", "wb") as out:
        out.write(data)
    os.replace(argv[2] + ".tmp", argv[2])


if __name__ == "__main__":
    main(sys.argv)
