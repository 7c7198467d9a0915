#!/usr/bin/python3
"""Sorrelvane on KDE Plasma's compositor: the hot key from the GlobalShortcuts
portal and the paste through the RemoteDesktop portal, into a native Wayland
window.

    kwin_session_test.py SORRELVANE_BIN [unittest arguments]

Runs inside the KWin test desktop (tests/harness/desktop.sh --kwin): headless
KWin with its own XWayland (where the pill lives) and xdg-desktop-portal-kde. Alt+Space is
held on a keyboard of the test's own RemoteDesktop portal session, so that
KWin sees real key edges and the portal sends Sorrelvane Activated and
Deactivated.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None

SPOKEN = "hello world, this is a dictation test"
CLEAN = "Hello world — this is a dictation test."
PREVIOUS_CLIPBOARD = "what the user had copied"
RUN_SECONDS = 120


def delivered(text):
    return [("sv-state", "recording"), ("sv-state", "transcribing"), ("sv-state", "cleaning"), ("sv-result", text),
            ("sv-state", "ready")]


# Qt's key codes, as kglobalaccel stores shortcuts: modifiers | key.
QT_ALT_SPACE = 0x08000000 | 0x20
QT_CTRL_ALT_J = 0x04000000 | 0x08000000 | 0x4A
LEFT_CTRL, J = 29, 36  # evdev codes


def assign_in_desktop_settings(qt_key):
    """What System Settings → Shortcuts does when the user gives Dictate
    another key: kglobalaccel's component is named after the session token."""
    subprocess.run(["gdbus", "call", "--session", "-d", "org.kde.kglobalaccel", "-o", "/kglobalaccel", "-m",
                    "org.kde.KGlobalAccel.setForeignShortcutKeys",
                    "['sorrelvane_dictation', 'dictate', 'sorrelvane_dictation', '']", f"[([{qt_key}, 0, 0, 0],)]"],
                   check=True, capture_output=True)


def pill_viewable():
    info = subprocess.run(["xwininfo", "-name", "Sorrelvane"], capture_output=True, text=True).stdout
    return "Map State: IsViewable" in info


def wayland_clipboard():
    return subprocess.run(["wl-paste", "--no-newline"], capture_output=True, text=True).stdout


class KWinSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="sorrelvane-kwin-"))
        cls.model = cls.work / "ggml-base.en.bin"
        desk.write_test_model(cls.model, "tiny")
        cls.samples = desk.speech(SPOKEN, cls.work)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="home-", dir=self.work))

    def start(self, api):
        desk.save_tone(self.home / ".local/share/Sorrelvane", "email")
        desk.place_model(self.home / ".local/share/Sorrelvane", self.model)
        app = desk.Sorrelvane(SORRELVANE, self.home, api)
        self.addCleanup(app.close)
        self.assertTrue(app.wait_started(), app.errors())
        return app

    def test_the_portal_key_dictates_into_a_wayland_field_twice(self):
        # wl-copy stays behind to serve the text until another client takes it.
        subprocess.run(["wl-copy", PREVIOUS_CLIPBOARD], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(cleanup.close)
        mic = desk.PipeMicrophone()
        self.addCleanup(mic.close)
        app = self.start(cleanup.url)
        self.assertTrue(app.wait_for("backends: key global shortcuts portal, sorrelvane press/release, "
                                     "paste remote desktop portal"), app.errors())
        # Nothing to install or bind: no note, and the pill names the trigger
        # the desktop reports.
        notes = [line for line in app.errors().splitlines()
                 if line.startswith("sorrelvane: ") and not desk.TRACE_LINE.match(line)]
        self.assertEqual(notes, [])
        self.assertTrue(desk.eventually(lambda: ("sv-hotkey", "Alt+Space") in app.events()), app.errors())
        # Binding the key opened nothing (Plasma 5.27 opens System Settings
        # when asked to bind a shortcut it has bound already).
        opened = pathlib.Path(os.environ["DESKTOP_DIR"]) / "opened"
        self.assertFalse(opened.exists(), opened.read_text() if opened.exists() else "")

        keyboard = desk.PortalKeyboard()
        self.addCleanup(keyboard.close)
        env = {name: value for name, value in os.environ.items() if name != "DISPLAY"}
        target = desk.TargetWindow(env=dict(env, GDK_BACKEND="wayland"))
        self.addCleanup(target.close)
        self.assertTrue(target.wait_focused(), target.lines)
        # GTK takes keys in a moment after it reports the focus.
        time.sleep(0.5)

        seconds = len(self.samples) / desk.BYTES_PER_SAMPLE / desk.SAMPLE_RATE
        for run in (1, 2):
            pressed = desk.now_us()
            keyboard.press_dictation_key()
            self.assertTrue(app.wait_for('event sv-state "recording"', after=pressed), app.errors())
            # The pill shows, as a window of KWin's XWayland, without taking the focus.
            self.assertTrue(desk.eventually(pill_viewable), "no pill")
            self.assertTrue(desk.eventually(mic.recorder_running), "nobody records")
            mic.play(self.samples)
            time.sleep(seconds + 0.5)
            keyboard.release_dictation_key()
            self.assertTrue(app.wait_for('event sv-state "ready"', after=pressed, timeout=RUN_SECONDS), app.errors())
            self.assertEqual(app.events(after=pressed), delivered(CLEAN))
            self.assertTrue(desk.eventually(lambda: target.text() == CLEAN * run), target.lines)
            self.assertTrue(desk.eventually(lambda: wayland_clipboard() == PREVIOUS_CLIPBOARD), wayland_clipboard())
        self.assertEqual([change for _, change in target.text_changes()], [CLEAN, CLEAN * 2])
        self.assertEqual(len(cleanup.requests), 2)
        # The field kept the focus throughout: it never had to be given it again.
        self.assertEqual([line for _, line in target.lines if line == "ready"], ["ready"])

    def test_a_key_the_user_gives_in_the_desktop_settings_is_named_and_dictates(self):
        cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(cleanup.close)
        app = self.start(cleanup.url)
        self.assertTrue(desk.eventually(lambda: ("sv-hotkey", "Alt+Space") in app.events()), app.errors())
        assign_in_desktop_settings(QT_CTRL_ALT_J)
        # The next test finds the default again.
        self.addCleanup(assign_in_desktop_settings, QT_ALT_SPACE)
        self.assertTrue(desk.eventually(lambda: ("sv-hotkey", "Ctrl+Alt+J") in app.events()), app.events())

        keyboard = desk.PortalKeyboard()
        self.addCleanup(keyboard.close)
        pressed = desk.now_us()
        for code in (LEFT_CTRL, desk.LEFT_ALT, J):
            keyboard.key(code, True)
        self.assertTrue(app.wait_for('event sv-state "recording"', after=pressed), app.errors())
        for code in (J, desk.LEFT_ALT, LEFT_CTRL):
            keyboard.key(code, False)
        self.assertTrue(app.wait_for('event sv-state "ready"', after=pressed, timeout=RUN_SECONDS), app.errors())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
