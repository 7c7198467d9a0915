#!/usr/bin/python3
"""Dictations one after another, and into terminals, under a window manager.

    spacing_terminals_wm_test.py SORRELVANE_BIN [unittest arguments]

Runs in the test desktop started with `desktop.sh start DIR --wm` (openbox,
which names the active window as desktops do). Two dictations into one text
field read as one text, a space between them; one into another field starts
it without one. A terminal (a GTK VTE one, as GNOME Terminal is) gets the
text through Ctrl+Shift+V.
"""

import pathlib
import subprocess
import sys
import time
import unittest

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None
TERMINAL_TARGET = pathlib.Path(__file__).resolve().parent / "terminal_target.py"
CLEAN = "Noted."
KEY = "F9"
RUN_SECONDS = 120


# The terminals' shell copies what it is given, byte for byte and at once,
# to the file named after it.
SHELL = ["/bin/sh", "-c", 'stty raw -echo; exec cat > "$0"']
TERMINAL_TITLE = "terminal target"


class TerminalWindow:
    """A terminal titled TERMINAL_TITLE: what its shell is given lands in
    `output`."""

    def __init__(self, argv, output):
        self.output = pathlib.Path(output)
        self.process = subprocess.Popen([*argv, *SHELL, str(self.output)], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    @staticmethod
    def wait_focused():
        def active_title():
            active = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], capture_output=True, text=True)
            return active.stdout.strip() == TERMINAL_TITLE
        return desk.eventually(active_title)

    def text(self):
        return self.output.read_bytes().decode(errors="replace") if self.output.exists() else ""

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class DictationsInTurn(unittest.TestCase):
    def setUp(self):
        desk.set_up_keyed_dictations(self, "sorrelvane-spacing-", "noted", CLEAN, KEY)
        self.home = self.work / "home"
        desk.place_model(self.home / ".local/share/Sorrelvane", self.model)

    def start(self, **settings):
        desk.save_tone(self.home, "email", hotkey=KEY, **settings)
        app = desk.Sorrelvane(SORRELVANE, self.home, self.cleanup.url)
        self.addCleanup(app.close)
        self.assertTrue(app.wait_started(), app.errors())
        return app

    def dictate(self, app):
        pressed = desk.hold_and_speak(self, app, KEY, self.samples)
        released = self.keys.release(KEY)
        self.assertTrue(app.wait_for('event sv-state "ready"', after=released, timeout=RUN_SECONDS), app.errors())
        return app.events(after=pressed)

    def field(self):
        target = desk.TargetWindow()
        self.addCleanup(target.close)
        self.assertTrue(target.wait_focused())
        time.sleep(0.5)  # the window manager's focus settles once the window maps
        return target

    def test_a_second_dictation_into_the_field_is_spaced_and_another_field_starts_without(self):
        first = self.field()
        app = self.start()
        for _ in range(2):
            self.assertIn(("sv-result", CLEAN), self.dictate(app))
        self.assertTrue(desk.eventually(lambda: first.text() == CLEAN + " " + CLEAN), first.lines)
        second = self.field()
        self.assertIn(("sv-result", CLEAN), self.dictate(app))
        self.assertTrue(desk.eventually(lambda: second.text() == CLEAN), second.lines)
        self.assertEqual(first.text(), CLEAN + " " + CLEAN)

    def test_without_the_setting_dictations_are_not_spaced(self):
        target = self.field()
        app = self.start(space_between_dictations=False)
        for _ in range(2):
            self.dictate(app)
        self.assertTrue(desk.eventually(lambda: target.text() == CLEAN + CLEAN), target.lines)

    def terminal(self, argv):
        terminal = TerminalWindow(argv, self.work / "terminal.out")
        self.addCleanup(terminal.close)
        self.assertTrue(terminal.wait_focused())
        time.sleep(0.5)
        return terminal

    def assert_two_dictations_land(self, terminal, app):
        for _ in range(2):
            self.assertIn(("sv-result", CLEAN), self.dictate(app))
        self.assertTrue(desk.eventually(lambda: terminal.text() == CLEAN + " " + CLEAN), repr(terminal.text()))
        self.assertNotIn("paste failed", app.errors())

    def test_a_vte_terminal_from_the_settings_pastes_with_ctrl_shift_v(self):
        terminal = self.terminal([desk.PYTHON, str(TERMINAL_TARGET)])
        self.assert_two_dictations_land(terminal, self.start(terminals=["sorrelvane-terminal"]))

    def test_xterm_pastes_the_primary_selection_with_shift_insert(self):
        desk.set_clipboard("kept")
        terminal = self.terminal(["xterm", "-T", TERMINAL_TITLE, "-e"])
        self.assert_two_dictations_land(terminal, self.start())
        self.assertEqual(desk.clipboard(), "kept", "the clipboard is not used")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
