"""The ".anim" writer refuses animations the reader could not play, and
codes frames the smaller way."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import anim_writer  # noqa: E402

FRAME = bytes(6)  # 2 x 1 Bgr888


class Refusals(unittest.TestCase):
    def test_bad_animations_are_refused(self):
        cases = [
            ("frame rate 0", dict(fps=0), "fps"),
            ("width 0", dict(width=0), "width"),
            ("a short frame", dict(frames=[(1, bytes(5))]), "expected 6"),
            ("duration 0", dict(frames=[(0, FRAME)]), "duration"),
            ("a section past the end", dict(sections=[("late", 1, 1, 0, 0)]), "'late'"),
            ("a section on a missing frame", dict(sections=[("gone", 0, 0, 1, 0)]), "'gone'"),
            ("a frame too large to store raw", dict(width=255, height=255, color_format=anim_writer.BGRA8888,
                                                    frames=[(1, (bytes(range(256)) * 1017)[:260100])]), "too large"),
        ]
        for what, changes, message in cases:
            with self.subTest(what):
                args = dict(width=2, height=1, fps=10, frames=[(1, FRAME)], sections=(),
                            color_format=anim_writer.BGR888)
                args.update(changes)
                with self.assertRaises(ValueError) as caught:
                    anim_writer.encode_anim(**args)
                self.assertIn(message, str(caught.exception))

    def test_long_runs_split_and_literals_stay_literal(self):
        # 130 equal blocks: a run of 127 and a run of 3; then two literals.
        coded = anim_writer.rle_encode(b"\x07" * 130 + b"\x01\x02", 1)
        self.assertEqual(coded, bytes((127, 7, 3, 7, 0x82, 1, 2)))


if __name__ == "__main__":
    unittest.main()
