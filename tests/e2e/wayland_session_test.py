#!/usr/bin/python3
"""Start-up in a Wayland session: the backends chosen from what the session
offers, and what the user is told when something is missing.

    wayland_session_test.py SORRELVANE_BIN [unittest arguments]

Runs inside the sway test desktop (tests/harness/desktop.sh --sway), where
headless sway is the compositor and Xvfb stands for XWayland.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None

WAYLAND_NOTE = ("On Wayland, bind `sorrelvane press` and `sorrelvane release` to a key in your compositor; "
                "the text is pasted into X11 windows only.")


class WaylandSession(unittest.TestCase):
    def setUp(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="sorrelvane-wayland-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def test_with_xwayland_it_names_its_backends_and_what_to_bind(self):
        app = desk.Sorrelvane(SORRELVANE, self.home, desk.closed_port_url())
        self.addCleanup(app.close)
        self.assertTrue(app.wait_started(), app.errors())
        self.assertTrue(app.wait_for("backends: key x11 hot key (X11 windows), sorrelvane press/release, "
                                     "paste x11 (X11 windows)"), app.errors())
        self.assertIn(f"\nsorrelvane: {WAYLAND_NOTE}\n", app.errors())
        self.assertTrue(desk.eventually(lambda: ("sv-note", WAYLAND_NOTE) in app.events()), app.errors())

    def test_without_any_way_to_paste_it_says_what_to_install_and_stops(self):
        env = {name: value for name, value in os.environ.items() if name != "DISPLAY"}
        env["HOME"] = str(self.home)
        done = subprocess.run([SORRELVANE], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "sorrelvane: this Wayland session has no XWayland (DISPLAY), "
                                      "which Sorrelvane needs: install xwayland\n")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
