"""The "js" command through the command line over the USB door of a running
device: scripts run with their console on the shell, the usage and the
errors (a script's own among them, shown where it ran), local storage named
after the app id, an abort from a second shell that ends a script with an
endless interval or one that spins, scripts that reach their memory limit and
are ended alone, and a rejection after a top-level await that ends its app."""

import io
import json
import os
import unittest

import device
from device import PROMPT

USAGE = b"Usage: js [-i app_id] <filename>\r\n       js -k\r\n"


class JsCommandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device()
        cls.shell = device.open_shell(cls.dev)

    @classmethod
    def tearDownClass(cls):
        cls.shell.close()
        cls.dev.stop()

    def run_command(self, line, shell=None, seconds=30.0):
        shell = shell or self.shell
        shell.data = b""
        shell.send(line + "\r\n")
        self.assertTrue(shell.read_until(b"\r\n" + PROMPT, seconds), shell.data[-400:])
        return shell.data

    def script(self, name, text):
        self.dev.live_write("js_test/" + name, text)
        return "/ext/js_test/" + name

    def test_usage_for_every_malformed_form(self):
        path = self.script("one.js", "console.log(1);")
        for line in ["js", "js -k " + path, "js -k -i my.app", "js -x " + path, "js -i my.app"]:
            self.assertIn(USAGE, self.run_command(line), line)

    def test_console_on_the_shell(self):
        path = self.script("print.js", "console.log('plain', 2); console.info('note'); console.error('bad');")
        out = self.run_command("js " + path)
        self.assertIn(b"plain 2\r\n\x1b[1;33mnote\x1b[0m\r\n\x1b[1;31mbad\x1b[0m\r\n", out)

    def test_errors_of_a_run(self):
        path = self.script("one.js", "console.log(1);")
        self.assertIn(b"Error running script: Invalid App ID", self.run_command("js -i my-app " + path))
        self.assertIn(b"Error running script: Cannot open file", self.run_command("js /ext/js_test/none.js"))

    def test_script_errors_on_the_shell(self):
        cases = [
            ("syntax.js", "let = ;", b"\x1b[1;31mError parsing script: SyntaxError"),
            ("type.js", "null.x;", b"\x1b[1;31mError running script: TypeError"),
            ("throw.js", "throw new RangeError('far');", b"\x1b[1;31mError running script: RangeError: far"),
            ("later.js", "await 0; throw new Error('after');", b"\x1b[1;31mError running script: Error: after"),
            ("import.js", "import './missing.js';", b"\x1b[1;31mError linking modules: "),
        ]
        for name, text, shown in cases:
            out = self.run_command("js " + self.script(name, text))
            self.assertIn(shown, out, name)
            self.assertIn(b"\x1b[0m\r\n", out[out.index(shown):], name)

    def test_local_storage_named_after_the_app_id(self):
        path = self.script("store.js", "localStorage.setItem('a', 1); console.log('saved');")
        self.assertIn(b"saved\r\n", self.run_command("js -i my.app " + path))
        with io.StringIO(self.dev.card.read("apps_data/jsrunner/my.app.localstorage.json")) as f:
            self.assertEqual(json.load(f), {"format_version": 1, "data": {"a": "1"}})

    def test_console_text_with_nul_bytes(self):
        path = self.script("nul.js", "console.log('a\\u0000b', 'c');")
        self.assertIn(b"a\x00b c\r\n", self.run_command("js " + path))

    def abort_from_another_shell(self):
        other = device.Shell(self.dev.usb_telnet)
        try:
            self.assertTrue(other.read_until(PROMPT))
            self.run_command("js -k", shell=other)
        finally:
            other.close()

    def test_hogs_end_alone(self):
        hogs = {
            "buffers": "const kept = []; for (;;) kept.push(new ArrayBuffer(32 << 20));",
            "typed arrays": "const kept = []; for (;;) kept.push(new Uint8Array(1 << 20));",
            "heap in a timer": "const kept = []; setInterval(() => { for (let i = 0; i < 50000; i++) "
                               "kept.push({i, s: 'x' + i}); console.log('grown'); }, 10);",
        }
        for what, text in hogs.items():
            path = self.script("hog.js", text)
            out = self.run_command("js " + path, seconds=60)
            self.assertIn(b"Out of memory", out, what)
        # The device goes on, and so does the next script.
        self.assertIn(b"after\r\n", self.run_command("js " + self.script("after.js", "console.log('after');")))

    def test_abort_ends_a_spinning_script(self):
        # Each callback would spin for a minute: the abort ends it at once.
        path = self.script("spin.js", "setInterval(() => { console.log('slice'); const t = Date.now();"
                                      " while (Date.now() - t < 60000) {} }, 10);")
        self.shell.data = b""
        self.shell.send("js " + path + "\r\n")
        self.assertTrue(self.shell.read_until(b"slice", 20), self.shell.data[-400:])
        self.abort_from_another_shell()
        self.assertTrue(self.shell.read_until(b"\r\n" + PROMPT, 20), self.shell.data[-400:])

    def test_rejection_after_a_top_level_await_ends_the_app(self):
        path = self.script("late.js", "setInterval(() => {}, 50); await new Promise((r) => setTimeout(r, 50));"
                                      " throw new Error('thrown late');")
        self.run_command("js " + path)
        self.dev.wait_log("Error running script: Error: thrown late")

    def test_abort_from_another_shell(self):
        path = self.script("forever.js", "let n = 0; setInterval(() => console.log('tick', ++n), 20);")
        self.shell.data = b""
        self.shell.send("js " + path + "\r\n")
        self.assertTrue(self.shell.read_until(b"tick 3", 20), self.shell.data[-400:])
        self.abort_from_another_shell()
        self.assertTrue(self.shell.read_until(b"\r\n" + PROMPT, 20), self.shell.data[-400:])


if __name__ == "__main__":
    unittest.main()
