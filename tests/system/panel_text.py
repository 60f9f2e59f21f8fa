"""Text read back from a decoded panel frame: the firmware's own pixel
fonts (tools/assets/fonts, and the build's fonts rendered from outlines)
are set in Python the way the firmware sets them (one bit a pixel, each
glyph at the pen plus its offsets, the pen moving by the advance), and a
text is found on a panel where its pixels are lit and the rest of its box
is dark, or the other way round (dark text on a light card)."""

import glob
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_FONTS = os.path.join(HERE, "../../tools/assets/fonts")
sys.path.insert(0, SOURCE_FONTS)
sys.dont_write_bytecode = True
from glyphs_to_lvgl import all_glyphs, parse  # noqa: E402

# Mismatched pixels allowed inside a text's box (a cursor or scrollbar
# touching it).
SLACK = 2

# Letter spacing beyond each glyph's advance: labels set none, headings
# (the navigation bar's) a little.
LETTER_SPACES = (0, 1)

_fonts = None


def _font_files():
    files = glob.glob(os.path.join(SOURCE_FONTS, "*.glyphs"))
    firmware = os.environ.get("OVRELTA")
    if firmware:
        files += glob.glob(os.path.join(os.path.dirname(firmware), "../tools/assets/fonts/*.glyphs"))
    return files


def fonts():
    global _fonts
    if _fonts is None:
        _fonts = {}
        for path in _font_files():
            font = parse(path)
            _fonts[os.path.splitext(os.path.basename(path))[0]] = (font, all_glyphs(font))
    return _fonts


def render(font, glyphs, text, letter_space=0):
    """(set pixels, width, height) of one line: (x, y) from the box's top
    left; the baseline lies base_line rows above the box's bottom."""
    height = font["line_height"]
    baseline = height - font["base_line"]
    pen = 0
    pixels = set()
    for ch in text:
        g = glyphs.get(ord(ch))
        if g is None:
            return None
        rows = g["rows"]
        top = baseline - g["ofs_y"] - len(rows)
        for y, row in enumerate(rows):
            for x, px in enumerate(row):
                if px in "#X@":
                    pixels.add((pen + g["ofs_x"] + x, top + y))
        pen += g["adv"] + letter_space
    if not pixels:
        return None
    # The box spans the pixels actually drawn, so neighbours just outside a
    # glyph's advance do not count against it.
    min_x = min(x for x, _ in pixels)
    min_y = min(y for _, y in pixels)
    pixels = {(x - min_x, y - min_y) for x, y in pixels}
    return pixels, max(x for x, _ in pixels) + 1, max(y for _, y in pixels) + 1


def lit_map(rows, level=0.25):
    """Rows of booleans: a pixel is lit above `level` of the brightest one
    (the front's LEDs are dimmed by the light level); a high level tells
    white text from the colour under it."""
    def value(px):
        return max(px) if isinstance(px, tuple) else px
    peak = max(value(px) for row in rows for px in row)
    if peak == 0:
        return [[False] * len(row) for row in rows]
    return [[value(px) > peak * level for px in row] for row in rows]


def _matches(lit, pixels, width, height, ox, oy, fg):
    misses = 0
    for (x, y) in pixels:
        if lit[oy + y][ox + x] != fg:
            misses += 1
            if misses > SLACK:
                return False
    for y in range(height):
        row = lit[oy + y]
        for x in range(width):
            if (x, y) not in pixels and row[ox + x] == fg:
                misses += 1
                if misses > SLACK:
                    return False
    return True


def _showing(rows, text, level):
    """The font names in which `text` (one line) shows on the panel, one
    after the other as they are found."""
    lit = lit_map(rows, level)
    h, w = len(lit), len(lit[0])
    seen = set()
    for (name, (font, glyphs)), space in [(f, s) for s in LETTER_SPACES for f in fonts().items()]:
        if name in seen:
            continue
        shape = render(font, glyphs, text, space)
        if not shape:
            continue
        pixels, width, height = shape
        if width > w or height > h:
            continue
        anchor = min(pixels, key=lambda p: (p[1], p[0]))
        hit = False
        for oy in range(h - height + 1):
            for ox in range(w - width + 1):
                for fg in (True, False):
                    if lit[oy + anchor[1]][ox + anchor[0]] != fg:
                        continue
                    if _matches(lit, pixels, width, height, ox, oy, fg):
                        hit = True
                        break
                if hit:
                    break
            if hit:
                break
        if hit:
            seen.add(name)
            yield name


def find(rows, text, level=0.25):
    """The font names in which `text` (one line) shows on the panel."""
    return list(_showing(rows, text, level))


def shows(rows, text, level=0.25):
    """Every line of `text` is on the panel, in any font: the search for a
    line ends at the first font it shows in."""
    return all(next(_showing(rows, line, level), None) for line in text.split("\n") if line.strip())
