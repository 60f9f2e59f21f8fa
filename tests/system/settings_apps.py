"""What the settings apps' system tests share: a device on its keys and
panels with the shell over the USB door to open an app ("loader open"),
and the panel text checks."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import device  # noqa: E402
import panel_text  # noqa: E402
from device import wait_for  # noqa: E402


# The widgets' stand-in for a picture that does not load: a 9 x 9 frame with
# a cross inside it.
LOAD_ERROR = [
    "#########",
    "#.......#",
    "#.#...#.#",
    "#..#.#..#",
    "#...#...#",
    "#..#.#..#",
    "#.#...#.#",
    "#.......#",
    "#########",
]


def shows_load_error(rows):
    """Whether the panel's rows hold the load-error picture anywhere, dark
    inside and lit on its lines."""
    lit = panel_text.lit_map(rows, 0.05)
    size = len(LOAD_ERROR)
    for oy in range(len(lit) - size + 1):
        for ox in range(len(lit[0]) - size + 1):
            if all(lit[oy + y][ox + x] == (c == "#") for y, line in enumerate(LOAD_ERROR)
                   for x, c in enumerate(line)):
                return True
    return False


SOURCE_IMAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/assets/images")
sys.path.insert(0, SOURCE_IMAGES)
import pixels_to_png  # noqa: E402


def shows_picture(rows, source, level=0.25):
    """Whether the pixel-art source tools/assets/images/<source>.pixels is
    on the panel: its drawn pixels lit and the rest of its box dark, or the
    other way round (an icon on a selected item). A picture that does not
    load leaves its place empty on the back panel, so its text alone does
    not tell."""
    drawing = pixels_to_png.parse(os.path.join(SOURCE_IMAGES, source + ".pixels"))
    pixels = {(x, y) for y, row in enumerate(drawing) for x, px in enumerate(row) if px[3]}
    width, height = len(drawing[0]), len(drawing)
    lit = panel_text.lit_map(rows, level)
    return any(panel_text._matches(lit, pixels, width, height, ox, oy, fg)
               for oy in range(len(lit) - height + 1) for ox in range(len(lit[0]) - width + 1)
               for fg in (True, False))


class SettingsDevice(device.Device):
    def __init__(self, **kwargs):
        kwargs.setdefault("lux", 300)
        super().__init__(**kwargs)

    def press(self, button):
        """Up and Down are the encoder's steps, the rest buttons."""
        if button in ("up", "down"):
            self.turn(+1 if button == "up" else -1)
        else:
            super().press(button)

    def starts(self, name):
        return self.console().count("Starting " + name + "\n")

    def shell(self, line):
        shell = device.Shell(self.usb_telnet)
        try:
            shell.read_until(b">", 5)
            shell.send(line + "\r\n")
            shell.read_until(b"\n>", 5)
            return shell.data.decode(errors="replace")
        finally:
            shell.close()

    def open_app(self, app_id, name):
        count = self.starts(name)
        self.shell("loader open " + app_id)
        self.wait(lambda: self.starts(name) > count, "the start of " + name)

    def show(self, front=(), back=(), seconds=10.0, front_level=0.25, back_level=0.25):
        """Waits until every text is on its panel: front texts on the front,
        back texts on the back."""
        front = [front] if isinstance(front, str) else list(front)
        back = [back] if isinstance(back, str) else list(back)

        def check():
            panels = self.panels()
            if panels is None:
                return False
            missing = [t for t in front if not panel_text.shows(panels.front, t, front_level)]
            missing += [t for t in back if not panel_text.shows(panels.back, t, back_level)]
            return not missing or (missing,)

        last = {}

        def seen():
            last["v"] = check()
            return last["v"] is True

        if wait_for(seen, seconds, self.process, step=0.2):
            return
        raise AssertionError("panels miss %r\n%s" % (last.get("v"), self.console()[-2500:]))

    def pictures_load(self):
        """Neither panel shows the load-error picture in place of one."""
        panels = self.panels()
        assert panels is not None
        return not shows_load_error(panels.front) and not shows_load_error(panels.back)

    def shows_pictures(self, back):
        """Whether every one of the back panel's pictures (their sources'
        names) is on it."""
        panels = self.panels()
        assert panels is not None
        return all(shows_picture(panels.back, source) for source in back)

    def absent(self, front=(), back=()):
        panels = self.panels()
        assert panels is not None
        front = [front] if isinstance(front, str) else list(front)
        back = [back] if isinstance(back, str) else list(back)
        return (not any(panel_text.shows(panels.front, t) for t in front) and
                not any(panel_text.shows(panels.back, t) for t in back))

    def press_and_see(self, button, front=(), back=(), seconds=10.0, front_level=0.25):
        self.press(button)
        time.sleep(0.2)
        self.show(front, back, seconds, front_level)
