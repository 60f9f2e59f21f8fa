#!/usr/bin/env python3
"""scripts/run as a newcomer starts it: its first line says that a first
build takes minutes, it builds only the firmware and its factory contents,
and it says which firmware it starts, the build's own or the one installed
in the state directory, which --build-firmware sets aside. Run in a copy of
the script beside stand-ins of scripts/setup, cmake and build/ovrelta, so no
build runs."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts/run")


def executable(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class RunScript(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="ovrelta_run_")
        self.addCleanup(shutil.rmtree, self.tree, True)
        os.makedirs(os.path.join(self.tree, "scripts"))
        shutil.copy(SCRIPT, os.path.join(self.tree, "scripts", "run"))
        executable(os.path.join(self.tree, "scripts", "setup"), "#!/bin/sh\n")
        self.calls = os.path.join(self.tree, "calls")
        bin_dir = os.path.join(self.tree, "bin")
        executable(os.path.join(bin_dir, "cmake"),
                   '#!/bin/sh\necho "cmake $*" >> %s\n' % self.calls)
        executable(os.path.join(self.tree, "build", "ovrelta"),
                   '#!/bin/sh\necho "ovrelta $*"\n')
        self.env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"])

    def run_script(self, *args):
        done = subprocess.run([os.path.join(self.tree, "scripts", "run")] + list(args), env=self.env,
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()

    def test_first_line_build_targets_and_the_firmware_it_starts(self):
        lines = self.run_script("--headless")
        self.assertIn("a first build takes several minutes", lines[0])
        with open(self.calls) as f:
            builds = [c for c in f.read().splitlines() if "--build" in c]
        self.assertEqual(len(builds), 1, builds)
        self.assertTrue(builds[0].endswith("--target ovrelta factory_recovery"), builds[0])
        self.assertIn("starting this build's build/ovrelta with the state directory ./ovrelta-state.", lines[-2])
        self.assertEqual(lines[-1], "ovrelta --usb-host --headless")

        # An installed firmware is named, and the way back to the build's.
        state = os.path.join(self.tree, "elsewhere")
        installed = os.path.join(state, "firmware", "ovrelta")
        executable(installed, "#!/bin/sh\n")
        lines = self.run_script("--state", state)
        text = "\n".join(lines)
        self.assertIn("starting the firmware installed in the state directory, " + installed, text)
        self.assertIn("scripts/run --build-firmware starts this build's build/ovrelta.", text)
        self.assertEqual(lines[-1], "ovrelta --usb-host --state " + state)
        self.assertTrue(os.path.exists(installed))

        lines = self.run_script("--build-firmware", "--state", state)
        self.assertIn("removed the installed firmware " + installed, "\n".join(lines))
        self.assertFalse(os.path.exists(installed))
        self.assertEqual(lines[-1], "ovrelta --usb-host --state " + state)


if __name__ == "__main__":
    unittest.main()
