#!/usr/bin/env python3
"""Compiles a pixel-glyph font source (*.glyphs) into a C++ source with an
LVGL font in the compiled "fmt_txt" form (1 bit per pixel).

Source format, one statement per line, '#' at the start of a line (after
blanks) begins a comment:
  from NAME [TRANSFORM ...]
                       start from the glyphs and metrics of NAME.glyphs in
                       the same directory (first statement only), changed by
                       the transforms: "bold" (every stroke one pixel wider),
                       "condensed" (one of two equal neighbouring columns
                       dropped), "short" (one of two equal neighbouring rows,
                       or else the fourth row, dropped from glyphs of five or
                       more rows; smaller glyphs above the baseline one pixel
                       lower), "raise=N" (every glyph N pixels higher).
                       Later statements override what was taken over.
  line_height N        height of a text line in pixels
  base_line N          pixels of the line below the baseline
  space N              advance of the space character
  'c' [ofs_x=N] [ofs_y=N] [adv=N] ROWS
  U+XXXX [...] ROWS
      one glyph: the character (or its code point), its rows from top to
      bottom separated by '/', '#', 'X' or '@' for a set pixel and '.' for a
      clear one, or '-' for a glyph without pixels (give adv then).
      ofs_x moves the glyph right of the pen, ofs_y is the height of the
      bottom row above the baseline (negative for descenders), adv the
      advance (default: ofs_x + width + 1).
Every printable ASCII character but the space must have a glyph; other
characters of the Basic Multilingual Plane may be added.
"""

import os
import re
import sys

GLYPH_LINE = re.compile(r"(?:'(.)'|U\+([0-9A-Fa-f]{4,5}))((?:\s+\w+=-?\d+)*)\s+([#X@./]+|-)")


class SourceError(Exception):
    pass


def _glyph(rows, ofs_x=0, ofs_y=0, adv=None):
    width = len(rows[0]) if rows else 0
    return {"rows": rows, "ofs_x": ofs_x, "ofs_y": ofs_y, "adv": ofs_x + width + 1 if adv is None else adv}


def _columns(rows):
    return ["".join(r[x] for r in rows) for x in range(len(rows[0]))]


def _set(px):
    return px in "#X@"


def _bold(g):
    if not g["rows"]:
        return dict(g)
    rows = []
    for r in g["rows"]:
        out = "".join("#" if (x < len(r) and _set(r[x])) or (x > 0 and _set(r[x - 1])) else "."
                      for x in range(len(r) + 1))
        rows.append(out)
    return dict(g, rows=rows, adv=g["adv"] + 1)


def _condensed(g):
    rows = g["rows"]
    if not rows or len(rows[0]) < 4:
        return dict(g)
    cols = _columns(rows)
    # The middle-most of the columns that repeat their right neighbour.
    middle = (len(cols) - 1) / 2
    twins = [x for x in range(1, len(cols) - 1) if cols[x] == cols[x + 1] and "#" in cols[x]]
    if not twins:
        return dict(g)
    drop = min(twins, key=lambda x: abs(x - middle))
    rows = [r[:drop] + r[drop + 1:] for r in rows]
    return dict(g, rows=rows, adv=g["adv"] - 1)


def _short(g):
    rows = g["rows"]
    if len(rows) < 5:
        # Marks above the baseline come down with the shorter capitals.
        return dict(g, ofs_y=g["ofs_y"] - 1) if g["ofs_y"] > 0 else dict(g)
    twins = [y for y in range(1, len(rows) - 1) if rows[y] == rows[y + 1]]
    drop = twins[0] if twins else 3
    return dict(g, rows=rows[:drop] + rows[drop + 1:])


def _transform(font, words, path, line_no):
    for word in words:
        if word in ("bold", "condensed", "short"):
            change = {"bold": _bold, "condensed": _condensed, "short": _short}[word]
            font["glyphs"] = {c: change(g) for c, g in font["glyphs"].items()}
            if word == "bold":
                font["space"] += 1
        elif re.fullmatch(r"raise=-?\d+", word):
            up = int(word.split("=")[1])
            font["glyphs"] = {c: dict(g, ofs_y=g["ofs_y"] + up) for c, g in font["glyphs"].items()}
        else:
            raise SourceError(f"{path}:{line_no}: unknown transform {word}")


def parse(path, _seen=()):
    font = {"line_height": None, "base_line": None, "space": None, "glyphs": {}}
    own = set()
    if path in _seen:
        raise SourceError(f"{path}: takes itself over")
    with open(path, encoding="utf-8") as source:
        for line_no, raw in enumerate(source, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            words = line.split()
            if words[0] == "from":
                if font["glyphs"] or any(font[k] is not None for k in ("line_height", "base_line", "space")):
                    raise SourceError(f"{path}:{line_no}: from must come first")
                if len(words) < 2 or not re.fullmatch(r"\w+", words[1]):
                    raise SourceError(f"{path}:{line_no}: from takes a font name")
                base = os.path.join(os.path.dirname(path), words[1] + ".glyphs")
                font = parse(base, _seen + (path,))
                _transform(font, words[2:], path, line_no)
                continue
            if words[0] in ("line_height", "base_line", "space"):
                if len(words) != 2 or not re.fullmatch(r"-?\d+", words[1]):
                    raise SourceError(f"{path}:{line_no}: {words[0]} takes one number")
                font[words[0]] = int(words[1])
                continue
            m = GLYPH_LINE.fullmatch(line)
            if not m:
                raise SourceError(f"{path}:{line_no}: not a glyph line")
            code = ord(m.group(1)) if m.group(1) else int(m.group(2), 16)
            if code < 0x21 or code > 0xFFFF:
                raise SourceError(f"{path}:{line_no}: U+{code:04X} cannot be a glyph here")
            options = dict(re.findall(r"(\w+)=(-?\d+)", m.group(3)))
            unknown = set(options) - {"ofs_x", "ofs_y", "adv"}
            if unknown:
                raise SourceError(f"{path}:{line_no}: unknown option {sorted(unknown)[0]}")
            if m.group(4) == "-":
                rows = []
                if "adv" not in options:
                    raise SourceError(f"{path}:{line_no}: a glyph without pixels needs adv")
            else:
                rows = m.group(4).split("/")
                if any(len(r) != len(rows[0]) for r in rows):
                    raise SourceError(f"{path}:{line_no}: rows of different widths")
            if code in own:
                raise SourceError(f"{path}:{line_no}: second glyph for U+{code:04X}")
            own.add(code)
            font["glyphs"][code] = _glyph(rows, int(options.get("ofs_x", 0)), int(options.get("ofs_y", 0)),
                                          int(options["adv"]) if "adv" in options else None)
    for key in ("line_height", "base_line", "space"):
        if font[key] is None:
            raise SourceError(f"{path}: missing {key}")
    missing = [c for c in range(0x21, 0x7F) if c not in font["glyphs"]]
    if missing:
        raise SourceError(f"{path}: no glyph for {', '.join(repr(chr(c)) for c in missing)}")
    return font


def all_glyphs(font):
    """Every glyph of the font by code point, the space included."""
    glyphs = dict(font["glyphs"])
    glyphs[0x20] = _glyph([], 0, 0, font["space"])
    return dict(sorted(glyphs.items()))


def cmap_groups(codes):
    """Splits sorted code points into LVGL character maps: runs of eight or
    more consecutive codes as ranges, the rest as sparse lists. Glyph ids are
    given out map by map, so each map's glyphs are consecutive.
    Yields (kind, first code, range length, codes) with kind "range" or
    "sparse"."""
    runs = []
    for c in codes:
        if runs and c == runs[-1][-1] + 1:
            runs[-1].append(c)
        else:
            runs.append([c])
    groups = []
    sparse = []

    def flush():
        if sparse:
            groups.append(("sparse", sparse[0], sparse[-1] - sparse[0] + 1, list(sparse)))
            sparse.clear()

    for run in runs:
        if len(run) >= 8:
            flush()
            groups.append(("range", run[0], len(run), run))
            continue
        for c in run:
            # Sparse entries are 16-bit offsets from the map's first code.
            if sparse and c - sparse[0] > 0xFFFE:
                flush()
            sparse.append(c)
    flush()
    return groups


def bitmap_bits(rows):
    return [1 if _set(px) else 0 for row in rows for px in row]


def generate(font, symbol, source_name):
    glyphs = all_glyphs(font)
    groups = cmap_groups(list(glyphs))
    bitmap = []
    dsc = ["    {0, 0, 0, 0, 0, 0}, /* id 0: no glyph */"]
    cmaps = []
    lists = []
    glyph_id = 1
    for kind, first, length, codes in groups:
        if kind == "range":
            cmaps.append(f"    {{0x{first:X}, {length}, {glyph_id}, nullptr, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY}},")
        else:
            name = f"unicode_list_{len(lists)}"
            lists.append(f"const uint16_t {name}[] = {{{', '.join(f'0x{c - first:X}' for c in codes)}}};")
            cmaps.append(f"    {{0x{first:X}, {length}, {glyph_id}, {name}, nullptr, {len(codes)}, "
                         "LV_FONT_FMT_TXT_CMAP_SPARSE_TINY},")
        for code in codes:
            g = glyphs[code]
            rows = g["rows"]
            width = len(rows[0]) if rows else 0
            index = len(bitmap)
            bits = bitmap_bits(rows)
            for start in range(0, len(bits), 8):
                chunk = bits[start:start + 8] + [0] * (8 - len(bits[start:start + 8]))
                bitmap.append(sum(b << (7 - i) for i, b in enumerate(chunk)))
            dsc.append(f"    {{{index}, {g['adv'] * 16}, {width}, {len(rows)}, {g['ofs_x']}, {g['ofs_y']}}},"
                       f" /* U+{code:04X} */")
            glyph_id += 1
    bitmap_text = ",\n".join(
        "    " + ", ".join(f"0x{b:02x}" for b in bitmap[i:i + 12]) for i in range(0, len(bitmap), 12))
    return f"""// Generated from {source_name} by tools/assets/fonts/glyphs_to_lvgl.py; do not edit.
#include "lvgl/lvgl.h"

namespace {{

const uint8_t glyph_bitmap[] = {{
{bitmap_text}
}};

const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {{
{chr(10).join(dsc)}
}};

{chr(10).join(lists)}

const lv_font_fmt_txt_cmap_t cmaps[] = {{
{chr(10).join(cmaps)}
}};

const lv_font_fmt_txt_dsc_t font_dsc = {{
    glyph_bitmap, glyph_dsc, cmaps, nullptr, 0, {len(cmaps)}, 1, 0, LV_FONT_FMT_TXT_PLAIN,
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
    try:
        text = generate(parse(source), symbol, source.rsplit("/", 1)[-1])
    except SourceError as error:
        sys.exit(str(error))
    with open(output, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    main()
