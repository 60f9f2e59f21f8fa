"""5 x 7 capitals for the timer app's drawn words (logos and headers)."""

LETTERS = {
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "C": [".####", "#....", "#....", "#....", "#....", "#....", ".####"],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "V": ["#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
}
ADVANCE = 6


def text_width(word):
    return len(word) * ADVANCE - 1


def draw_text(frame, word, x0, y0, colour, only=None):
    """Sets the letters' pixels to `colour`; with `only`, just that letter."""
    for i, letter in enumerate(word):
        if only is not None and i != only:
            continue
        for dy, line in enumerate(LETTERS[letter]):
            for dx, c in enumerate(line):
                x, y = x0 + i * ADVANCE + dx, y0 + dy
                if c == "#" and 0 <= y < len(frame) and 0 <= x < len(frame[0]):
                    frame[y][x] = colour
