#!/usr/bin/env python3
"""Compiles a pixel-glyph font source (*.glyphs) into a C++ source with an
LVGL font in the compiled "fmt_txt" form (1 bit per pixel).

Source format, one statement per line, '#' at the start of a line (after
blanks) begins a comment:
  line_height N        height of a text line in pixels
  base_line N          pixels of the line below the baseline
  space N              advance of the space character
  'c' [ofs_y=N] [adv=N] ROWS
      one glyph: the character (or U+XXXX), its rows from top to bottom
      separated by '/', '#', 'X' or '@' for a set pixel and '.' for a clear one.
      ofs_y is the height of the bottom row above the baseline (negative
      for descenders), adv the advance (default: width + 1).
Every printable ASCII character but the space must have a glyph.
"""

import re
import sys


def fail(path, line_no, message):
    sys.exit(f"{path}:{line_no}: {message}")


def parse(path):
    font = {"line_height": None, "base_line": None, "space": None, "glyphs": {}}
    with open(path, encoding="utf-8") as source:
        for line_no, raw in enumerate(source, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            words = line.split()
            if words[0] in ("line_height", "base_line", "space"):
                if len(words) != 2 or not re.fullmatch(r"-?\d+", words[1]):
                    fail(path, line_no, f"{words[0]} takes one number")
                font[words[0]] = int(words[1])
                continue
            m = re.fullmatch(r"(?:'(.)'|U\+([0-9A-Fa-f]{4}))((?:\s+\w+=-?\d+)*)\s+([#X@./]+)", line)
            if not m:
                fail(path, line_no, "not a glyph line")
            code = ord(m.group(1)) if m.group(1) else int(m.group(2), 16)
            options = dict(re.findall(r"(\w+)=(-?\d+)", m.group(3)))
            unknown = set(options) - {"ofs_y", "adv"}
            if unknown:
                fail(path, line_no, f"unknown option {sorted(unknown)[0]}")
            rows = m.group(4).split("/")
            width = len(rows[0])
            if any(len(r) != width for r in rows):
                fail(path, line_no, "rows of different widths")
            if code in font["glyphs"]:
                fail(path, line_no, f"second glyph for U+{code:04X}")
            font["glyphs"][code] = {
                "rows": rows,
                "ofs_y": int(options.get("ofs_y", 0)),
                "adv": int(options.get("adv", width + 1)),
            }
    for key in ("line_height", "base_line", "space"):
        if font[key] is None:
            sys.exit(f"{path}: missing {key}")
    missing = [c for c in range(0x21, 0x7F) if c not in font["glyphs"]]
    if missing:
        sys.exit(f"{path}: no glyph for {', '.join(repr(chr(c)) for c in missing)}")
    return font


def generate(font, symbol, source_name):
    glyphs = dict(font["glyphs"])
    glyphs[0x20] = {"rows": [], "ofs_y": 0, "adv": font["space"]}
    bitmap = []
    dsc = ["    {0, 0, 0, 0, 0, 0}, /* id 0: no glyph */"]
    for code in range(0x20, 0x7F):
        g = glyphs[code]
        rows = g["rows"]
        width = len(rows[0]) if rows else 0
        index = len(bitmap)
        bits = [1 if px in "#X@" else 0 for row in rows for px in row]
        for start in range(0, len(bits), 8):
            chunk = bits[start:start + 8] + [0] * (8 - len(bits[start:start + 8]))
            bitmap.append(sum(b << (7 - i) for i, b in enumerate(chunk)))
        dsc.append(f"    {{{index}, {g['adv'] * 16}, {width}, {len(rows)}, 0, {g['ofs_y']}}}, /* U+{code:04X} */")
    bitmap_text = ",\n".join(
        "    " + ", ".join(f"0x{b:02x}" for b in bitmap[i:i + 12]) for i in range(0, len(bitmap), 12))
    return f"""// Generated from {source_name} by tools/assets/fonts/glyphs_to_lvgl.py; do not edit.
#include "lvgl.h"

namespace {{

const uint8_t glyph_bitmap[] = {{
{bitmap_text}
}};

const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {{
{chr(10).join(dsc)}
}};

const lv_font_fmt_txt_cmap_t cmaps[] = {{
    {{0x20, 0x5F, 1, nullptr, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY}},
}};

const lv_font_fmt_txt_dsc_t font_dsc = {{
    glyph_bitmap, glyph_dsc, cmaps, nullptr, 0, 1, 1, 0, LV_FONT_FMT_TXT_PLAIN,
}};

}} // namespace

extern "C" const lv_font_t {symbol} = {{
    lv_font_get_glyph_dsc_fmt_txt,
    lv_font_get_bitmap_fmt_txt,
    nullptr,
    {font['line_height']},
    {font['base_line']},
    LV_FONT_SUBPX_NONE,
    0,
    -1,
    1,
    &font_dsc,
    nullptr,
    nullptr,
}};
"""


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: glyphs_to_lvgl.py SOURCE.glyphs OUTPUT.cpp SYMBOL")
    source, output, symbol = sys.argv[1:]
    text = generate(parse(source), symbol, source.rsplit("/", 1)[-1])
    with open(output, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    main()
