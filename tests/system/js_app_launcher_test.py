#!/usr/bin/env python3
"""The JS app launcher as a user meets it: the example apps of the factory
contents started from the apps menu with the switch and keys of the control
socket, watched on the decoded panels and in the log. The counter app runs
to its end and keeps its count; the JSON app shows a value fetched from a
server of the test's own through the Wi-Fi path; a script that never ends is
stopped with Back, and one that spins in its callbacks by Back and by the
switch."""
import io
import http.server
import json
import os
import shutil
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import device  # noqa: E402
from device import wait_for  # noqa: E402
from settings_apps import SettingsDevice  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b'{"value": 1234}'
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class JsAppLauncher(unittest.TestCase):
    def setUp(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        port = self.server.server_address[1]

        def prepare(card):
            card.write("apps_data/apps_menu/js_apps_enabled", "")
            card.write("apps_data/jsrunner/json_value.localstorage.json",
                       '{"format_version": 1, "data": {"url": "http://host.test:%d/doc.json"}}' % port)
            # One JS app in the list at a time, so that its row is known.
            card.move("user_assets/json_value", "json_value_aside")

        self.d = SettingsDevice(wifi=True, prepare=prepare)
        self.addCleanup(self.d.stop)
        self.d.dismiss_greeting()

    def press_until(self, button, check, tries=6):
        for _ in range(tries):
            self.d.press(button)
            if wait_for(check, 3.0):
                return
        self.fail("pressing %s had no effect:\n%s" % (button, self.d.console()[-3000:]))

    def starts(self, name):
        return self.d.console().count("Starting " + name + "\n")

    def open_js_app(self, name, menus_seen=False):
        """From the apps menu's title card: Ok opens the list (the clock,
        then the one JS app), a step of the encoder and Ok start the launcher
        on it. On a busy machine the step can come before the list takes
        keys, and Ok then starts the clock: its two Backs return to the
        title card, and the road is taken again."""
        d = self.d
        launchers = self.starts("JsAppLauncher")
        for _ in range(4):
            clocks, menus = self.starts("Clock"), self.starts("AppsMenu")
            for _ in range(6):
                d.press("ok")
                try:
                    d.show(back=["Clock"], seconds=3.0)
                    break
                except AssertionError:
                    pass
            time.sleep(0.3)
            d.press("up")
            time.sleep(0.3)
            d.press("ok")
            if wait_for(lambda: self.starts("JsAppLauncher") > launchers or self.starts("Clock") > clocks, 10.0):
                if self.starts("JsAppLauncher") > launchers:
                    break
                self.press_until("back", lambda: self.starts("AppsMenu") > menus, tries=4)
        self.assertGreater(self.starts("JsAppLauncher"), launchers, self.d.console()[-3000:])
        # The Start dialog: the app's name and its options on both panels.
        d.show(front=["Start"], back=[name.upper(), "Start", "Setup"])

    def to_apps_menu(self):
        d = self.d
        menus = self.starts("AppsMenu")
        d.switch("apps")
        d.wait(lambda: self.starts("AppsMenu") > menus, "the apps menu")

    def test_counter_and_json_apps(self):
        d = self.d
        self.to_apps_menu()
        self.open_js_app("Counter")
        d.show(front=["Counter"])
        # Start is the dialog's first option.
        self.press_until("ok", lambda: "Counter starts at 0" in d.console())
        d.wait_log("Counter done", seconds=30)
        with io.StringIO(d.card.read("apps_data/jsrunner/counter.localstorage.json")) as f:
            self.assertEqual(json.load(f)["data"], {"count": "5"})
        # Back to the Start dialog, from where Back returns to the apps menu.
        menus = self.starts("AppsMenu")
        self.press_until("back", lambda: self.starts("AppsMenu") > menus)

        d.live_command("storage rename /ext/user_assets/counter /ext/counter_aside")
        d.live_command("storage rename /ext/json_value_aside /ext/user_assets/json_value")
        d.switch("off")
        d.wait_log("Starting Software Power Off")
        self.to_apps_menu()
        self.open_js_app("JSON value")
        self.press_until("ok", lambda: "value: 1234" in d.console(), tries=3)

    def test_failures_shown_on_both_panels(self):
        d = self.d
        d.live_write("user_assets/counter/scripts/main.js", "let = = 1;")
        self.to_apps_menu()
        self.open_js_app("Counter")
        d.press("ok")
        d.show(back=["Syntax error", "Check the app script"])
        # Back returns to the Start dialog, from where the fixed script runs.
        d.live_write("user_assets/counter/scripts/main.js", "console.info('fixed');")
        d.press_and_see("back", back=["COUNTER", "Start", "Setup"])
        self.press_until("ok", lambda: "fixed" in d.console())

        # An id without a valid package shows the load failure at once, and
        # Back there leaves for the apps menu.
        launchers = self.starts("JsAppLauncher")
        d.shell("loader open JsAppLauncher nothere")
        d.wait(lambda: self.starts("JsAppLauncher") > launchers, "the launcher")
        d.show(back=["App loading failed"])
        menus = self.starts("AppsMenu")
        self.press_until("back", lambda: self.starts("AppsMenu") > menus)

    def test_endless_script_left_with_back(self):
        d = self.d
        d.live_write("user_assets/counter/scripts/main.js",
                "let n = 0; setInterval(() => console.info('forever ' + (++n)), 50);")
        self.to_apps_menu()
        self.open_js_app("Counter")
        self.press_until("ok", lambda: "forever 3" in d.console())
        # Back stops the script and shows the Start dialog again.
        d.press("back")
        d.wait_log("Script ended", seconds=30)
        d.show(front=["Counter", "Start"])
        count = d.console().count("forever ")
        wait_for(lambda: False, 1.0)
        self.assertLessEqual(d.console().count("forever "), count + 1)
        # Back from there returns to the apps menu.
        menus = self.starts("AppsMenu")
        self.press_until("back", lambda: self.starts("AppsMenu") > menus)
    def test_spinning_script_left_with_back_and_the_switch(self):
        d = self.d
        # Each callback would spin for a minute.
        d.live_write("user_assets/counter/scripts/main.js",
                "setInterval(() => { console.info('slice'); const t = Date.now();"
                " while (Date.now() - t < 60000) {} }, 10);")
        self.to_apps_menu()
        self.open_js_app("Counter")
        self.press_until("ok", lambda: "slice" in d.console())
        d.press("back")
        d.wait_log("Script ended", seconds=20)
        d.show(front=["Counter", "Start"])
        # Started again, and left with the switch: the loader's stop ends it.
        slices = d.console().count("slice")
        self.press_until("ok", lambda: d.console().count("slice") > slices)
        d.switch("off")
        d.wait_log("Script ended", count=2, seconds=20)
        d.wait_log("Starting Software Power Off", seconds=20)


if __name__ == "__main__":
    unittest.main()
