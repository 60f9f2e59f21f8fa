"""The asset tools refuse bad sources with a message naming the problem,
and read PNGs the way other encoders write them."""

import os
import struct
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fonts"))
sys.path.insert(0, os.path.join(HERE, "..", "images"))
sys.path.insert(0, os.path.join(HERE, "..", "vexa"))

import glyphs_to_font  # noqa: E402
import glyphs_to_lvgl  # noqa: E402
import pixels_to_png  # noqa: E402
import png_to_image  # noqa: E402
import vexa_sounds  # noqa: E402

ASCII = "".join(f"'{chr(c)}' #\n" for c in range(0x21, 0x7F))
HEAD = "line_height 6\nbase_line 1\nspace 3\n"


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, colour, depth, raw_rows, interlace=0, extra=b""):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(b"".join(raw_rows))) + chunk(b"IEND", b""))


class SourceFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path


class GlyphSources(SourceFiles):
    def test_bad_sources_are_refused_with_their_line(self):
        cases = [
            ("rows of different widths", HEAD + ASCII + "U+00E9 ##/#\n", "rows of different widths"),
            ("a missing glyph", HEAD + ASCII.replace("'A' #\n", ""), "no glyph for 'A'"),
            ("a second glyph", HEAD + ASCII + "'A' ##\n", "second glyph for U+0041"),
            ("no line height", "base_line 1\nspace 3\n" + ASCII, "missing line_height"),
            ("an unknown option", HEAD + ASCII + "U+00E9 bold=1 #\n", "unknown option bold"),
            ("an empty glyph without advance", HEAD + ASCII + "U+00A0 -\n", "needs adv"),
            ("a control character", HEAD + ASCII + "U+0007 #\n", "cannot be a glyph"),
            ("from after glyphs", HEAD + "from other\n", "from must come first"),
            ("a source taking itself over", "from self\n", "takes itself over"),
        ]
        for what, text, message in cases:
            with self.subTest(what):
                path = self.write("self.glyphs" if "itself" in what else "bad.glyphs", text)
                with self.assertRaises(glyphs_to_lvgl.SourceError) as caught:
                    glyphs_to_lvgl.parse(path)
                self.assertIn(message, str(caught.exception))

    def test_derived_glyphs_can_be_overridden(self):
        self.write("base.glyphs", HEAD + ASCII.replace("'A' #\n", "'A' #./##\n"))
        path = self.write("derived.glyphs", "from base bold raise=1\n'B' ###\n")
        font = glyphs_to_lvgl.parse(path)
        self.assertEqual(font["glyphs"][ord("A")]["rows"], ["##.", "###"])
        self.assertEqual(font["glyphs"][ord("A")]["ofs_y"], 1)
        self.assertEqual(font["glyphs"][ord("B")]["rows"], ["###"])
        self.assertEqual(font["space"], 4)

    def test_far_apart_code_points_get_maps_the_loader_can_index(self):
        codes = list(range(0x20, 0x7F)) + [0xB0, 0x2039, 0x203A, 0x221E, 0x25B6, 0xFFFD]
        groups = glyphs_to_lvgl.cmap_groups(sorted(codes))
        self.assertEqual(groups[0][:3], ("range", 0x20, 95))
        for kind, first, length, members in groups:
            self.assertLessEqual(max(members) - first, 0xFFFF)
            self.assertEqual(length, max(members) - first + 1)
        self.assertEqual(sorted(c for g in groups for c in g[3]), sorted(codes))


class PixelSources(SourceFiles):
    def test_bad_drawings_are_refused(self):
        cases = [
            ("a size other than its name", "colour X FFFFFF\nXX\nXX\n", "drawn 2x2, named 3x2"),
            ("an unknown colour", "colour X FFFFFF\nXY\nXX\n", "no colour for 'Y'"),
            ("ragged rows", "colour X FFFFFF\nXXX\nXX\n", "rows of different widths"),
            ("a bad colour", "colour X FFF\nXXX\nXXX\n", "colour takes"),
        ]
        for what, text, message in cases:
            with self.subTest(what):
                with self.assertRaises(pixels_to_png.SourceError) as caught:
                    pixels_to_png.parse(self.write("icon_3x2.pixels", text))
                self.assertIn(message, str(caught.exception))


class PngReading(unittest.TestCase):
    def test_every_row_filter_reverses(self):
        # One grey row, then the same row under Sub, Up, Average and Paeth.
        values = [10, 200, 30, 250]
        rows = [bytes([0] + values)]
        prev = values
        for kind in (1, 2, 3, 4):
            out = []
            for x, v in enumerate(values):
                a = values[x - 1] if x else 0
                b = prev[x]
                c = prev[x - 1] if x else 0
                predictor = {1: a, 2: b, 3: (a + b) >> 1, 4: png_to_image._paeth(a, b, c)}[kind]
                out.append((v - predictor) & 0xFF)
            rows.append(bytes([kind] + out))
            prev = values
        pixels = png_to_image.read_png(png(4, 5, 0, 8, rows))
        for row in pixels:
            self.assertEqual([p[0] for p in row], values)

    def test_damaged_or_unsupported_pngs_are_refused(self):
        good = png(2, 1, 2, 8, [b"\0" + bytes(6)])
        cases = [
            ("not a PNG", b"GIF89a" + good[6:], "not a PNG"),
            ("a damaged chunk", good[:40] + bytes([good[40] ^ 1]) + good[41:], "damaged"),
            ("cut short", good[:-20], "PNG"),
            ("interlaced", png(2, 1, 2, 8, [b"\0" + bytes(6)], interlace=1), "interlaced"),
            ("an index past the palette", png(2, 1, 3, 8, [b"\0\0\5"], extra=chunk(b"PLTE", bytes(6))),
             "outside its palette"),
            ("an unknown filter", png(2, 1, 2, 8, [b"\7" + bytes(6)]), "filter 7"),
            ("too little pixel data", png(2, 2, 2, 8, [b"\0" + bytes(6)]), "too short"),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                with self.assertRaises(png_to_image.ImageError) as caught:
                    png_to_image.read_png(data)
                self.assertIn(message, str(caught.exception))

    def test_formats_that_cannot_hold_the_image_are_refused(self):
        three_colours = [[(0, 0, 0, 255), (255, 0, 0, 255), (0, 255, 0, 255)]]
        with self.assertRaises(png_to_image.ImageError) as caught:
            png_to_image.encode(three_colours, "I1")
        self.assertIn("3 colours do not fit I1", str(caught.exception))

    def test_header_and_palette_layout(self):
        data = png_to_image.encode([[(255, 0, 0, 255), (0, 0, 255, 128)]], "I1")
        self.assertEqual(data[:12], bytes([0x19, 7, 0, 0, 2, 0, 1, 0, 1, 0, 0, 0]))
        self.assertEqual(data[12:20], bytes([0, 0, 255, 255, 255, 0, 0, 128]))  # blue, green, red, alpha
        self.assertEqual(data[20:], bytes([0x40]))


class FontFiles(unittest.TestCase):
    def test_a_font_too_wide_for_the_writer_is_refused(self):
        font = {"line_height": 6, "base_line": 1, "space": 300,
                "glyphs": {c: glyphs_to_lvgl._glyph(["#"]) for c in range(0x21, 0x7F)}}
        with self.assertRaises(glyphs_to_lvgl.SourceError):
            glyphs_to_font.build(font)



class Sounds(unittest.TestCase):
    def test_sounds_are_short_and_start_and_end_silent(self):
        # The audio service plays them as they are: no header, and a sample
        # far from zero at either end would click.
        with tempfile.TemporaryDirectory() as tmp:
            for name, longest_ms in (("countdown_tick", 150), ("countdown_finish", 800),
                                     ("session_completed", 1500), ("volume_change", 150), ("test", 1200)):
                path = os.path.join(tmp, name + ".snd")
                vexa_sounds.main(["vexa_sounds.py", name, path])
                with open(path, "rb") as f:
                    data = f.read()
                self.assertEqual(len(data) % 2, 0, name)
                samples = struct.unpack("<%dh" % (len(data) // 2), data)
                self.assertLess(len(samples), vexa_sounds.RATE * longest_ms // 1000, name)
                self.assertGreater(max(abs(s) for s in samples), 8000, name)
                self.assertLess(abs(samples[0]), 500, name)
                self.assertLess(abs(samples[-1]), 500, name)


if __name__ == "__main__":
    unittest.main()
