"""The device's own web page in headless Chromium, driven through Selenium
as a user's browser: through the USB door it shows the live state and both
panels as the panels show them (the front one in its colours), its Start
button starts the timer, whose screen then appears on the drawn front
panel; through the Wi-Fi door in key mode it asks for the key first."""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import device  # noqa: E402
from device import request  # noqa: E402

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:  # pragma: no cover
    webdriver = None

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
API = {"X-API-Sem-Ver": "27.5.0"}


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-proxy-server",
                 "--disable-extensions", "--disable-background-networking"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(DRIVER), options=options)


def canvas_rgb(driver, ident):
    """The canvas's pixels as the device's hex frame text (RGB)."""
    return driver.execute_script("""
        const c = document.getElementById(arguments[0]);
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let out = '';
        for (let i = 0; i < d.length; i += 4)
          for (let k = 0; k < 3; k++) out += d[i + k].toString(16).padStart(2, '0');
        return out;""", ident)


def lit(frame_hex, step):
    """Which pixels are lit: the panels show the picture at their
    brightness, the stream carries it as drawn, so the two agree on which
    pixels are lit."""
    return [int(frame_hex[i:i + step], 16) > 0 for i in range(0, len(frame_hex), step)]


def colours(frame_hex):
    """Each clearly coloured pixel of an RGB hex frame: its index and its
    strongest channel (0 red, 1 green, 2 blue). The panel shows the
    picture at its brightness, the page as drawn; a colour's strongest
    channel is the same in both."""
    out = {}
    for i in range(0, len(frame_hex), 6):
        rgb = [int(frame_hex[i + k:i + k + 2], 16) for k in (0, 2, 4)]
        top = max(rgb)
        if top >= 0x40 and sorted(rgb)[1] * 2 < top:
            out[i // 6] = rgb.index(top)
    return out


MISSING = webdriver is None or CHROMIUM is None or DRIVER is None


# Skipped only where the browser is truly absent; CI (CI=true) has it.
@unittest.skipIf(MISSING and os.environ.get("CI") != "true",
                 "Chromium, chromedriver and python3-selenium are installed by scripts/setup")
class WebPageTest(unittest.TestCase):
    def setUp(self):
        if MISSING:
            self.fail("chromium, chromium-driver or python3-selenium is missing: run scripts/setup")

    def wait(self, dev, check, what, seconds=20.0):
        return dev.wait(check, what, seconds)

    def text(self, driver, ident):
        return driver.find_element(By.ID, ident).text

    def test_usb_door_live_state_panels_and_the_start_button(self):
        # Office light, so that both panels are lit
        dev = device.Device(lux=300)
        self.addCleanup(dev.stop)
        dev.dismiss_greeting()
        driver = browser()
        self.addCleanup(driver.quit)
        driver.get("http://127.0.0.1:%d/" % dev.usb_http)
        name = request(dev.usb_http, "GET", "/api/name", API).json()["name"]
        self.wait(dev, lambda: self.text(driver, "name") == name, "the name on the page")
        volume = request(dev.usb_http, "GET", "/api/audio/volume", API).json()["volume"]
        self.wait(dev, lambda: self.text(driver, "volume") == "%d %%" % volume, "the volume")
        for ident in ("battery", "wifi", "brightness", "timer-state"):
            self.wait(dev, lambda: self.text(driver, ident) not in ("", "-"), ident)
        self.assertIn("stopped", self.text(driver, "timer-state"))

        def panels_match():
            front, back = dev.frame("front"), dev.frame("back")
            return (front is not None and lit(canvas_rgb(driver, "front"), 6) == lit(front, 6) and any(lit(front, 6))
                    and back is not None and lit(canvas_rgb(driver, "back"), 6) == lit(back, 2) and any(lit(back, 2)))
        self.wait(dev, panels_match, "both panels drawn as the device shows them")
        # At their own aspect
        sizes = driver.execute_script(
            "return ['front','back'].map(i => {const c = document.getElementById(i);"
            " return c.clientWidth / c.clientHeight;});")
        self.assertAlmostEqual(sizes[0], 72 / 16, delta=0.1)
        self.assertAlmostEqual(sizes[1], 160 / 80, delta=0.1)

        before = dev.frame("front")
        driver.find_element(By.ID, "timer-start").click()
        self.wait(dev, lambda: "running" in self.text(driver, "timer-state"), "a running timer on the page")
        # A running timer changes the panels every second, and the page reads
        # the back one once a second: the page shows one of the pictures the
        # panels showed a moment ago
        recent = {"front": [], "back": []}

        def running_panels_match():
            seen = {}
            for which, step in (("front", 6), ("back", 2)):
                frame = dev.frame(which)
                if frame is not None:
                    recent[which] = (recent[which] + [lit(frame, step)])[-8:]
                seen[which] = lit(canvas_rgb(driver, which), 6)
            return (recent["front"] and recent["front"][-1] != lit(before, 6)
                    and all(seen[which] in recent[which] for which in seen))
        self.wait(dev, running_panels_match, "the timer's screen on the drawn front panel")

        # The work period in its colour: each coloured pixel the panel shows
        # has the same strongest channel on the page
        def same_colours():
            panel = colours(dev.frame("front") or "")
            page = colours(canvas_rgb(driver, "front"))
            return panel and all(page.get(i) == c for i, c in panel.items()) and panel
        shown = self.wait(dev, same_colours, "the front panel's colours on the page")
        self.assertIn(0, shown.values(), "a work period shows red")
        # The page declares no icon, so the browser asks for none
        self.assertNotIn("/favicon.ico", dev.console())
        driver.find_element(By.ID, "timer-pause").click()
        self.wait(dev, lambda: "paused" in self.text(driver, "timer-state"), "a paused timer")

    def test_wifi_door_in_key_mode_asks_for_the_key(self):
        dev = device.Device(wifi=True)
        self.addCleanup(dev.stop)
        r = request(dev.usb_http, "POST", "/api/access?mode=key&key=482913", API)
        self.assertEqual(r.status, 200, r)
        driver = browser()
        self.addCleanup(driver.quit)
        driver.get("http://127.0.0.1:%d/" % dev.wifi_http)
        self.wait(dev, lambda: driver.find_element(By.ID, "login").is_displayed(), "the key prompt")
        self.assertEqual(self.text(driver, "name"), "-")
        field = driver.find_element(By.NAME, "token")
        field.send_keys("482913")
        driver.find_element(By.CSS_SELECTOR, "#login-form button").click()
        name = request(dev.usb_http, "GET", "/api/name", API).json()["name"]
        self.wait(dev, lambda: self.text(driver, "name") == name, "the name once the key is given")
        self.assertFalse(driver.find_element(By.ID, "login").is_displayed())


if __name__ == "__main__":
    unittest.main()
