#!/usr/bin/python3
"""The hot key and the pill's focus under a real window manager.

    hotkey_wm_test.py SORRELVANE_BIN [unittest arguments]

Runs in the test desktop started with `desktop.sh start DIR --wm`: openbox
with its default key bindings, which hold Alt+Space for the window menu as
most desktops do. Sorrelvane starts anyway and says so; the tray's D-Bus menu
(com.canonical.dbusmenu, as a tray host reads it) picks another chord, and a
dictation with that chord pastes into the focused text field, which keeps the
focus while the pill maps, hides, shows again and is asked for by a second
start.
"""

import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None
CLEAN = "Chosen chord, pasted."
CHORD_KEYS = ("Control_L", "Alt_L", "space")
RUN_SECONDS = 120
TAKEN_NOTE = "Alt+Space is taken \u2014 pick another in the tray's Hot Key menu."
REFUSED_NOTE = "Alt+Space is taken \u2014 Ctrl+Alt+Space still works."


class TrayMenu(desk.TrayMenu):
    def hot_key_choices(self):
        submenu = self.find("Hot Key")
        return {item[1]["label"]: item for item in submenu[2]} if submenu else {}

    def choose_chord(self, label):
        """Clicks the chord in the menu as it is now: a rebuild may have just
        numbered its items afresh."""
        from gi.repository import GLib

        def clicked():
            try:
                self.click(self.hot_key_choices()[label][0])
                return True
            except GLib.Error:
                return False
        return desk.eventually(clicked)


def chords_named(app):
    """Every chord the pill was told to name, in order: the answers to its
    "get_hotkey" and the "sv-hotkey" events; None where it was told none works."""
    named = []
    for what, _ in app.trace():
        for prefix in ("reply get_hotkey ", "event sv-hotkey "):
            if what.startswith(prefix):
                named.append(json.loads(what[len(prefix):]))
    return named


def focused_window():
    return int(desk.run("xdotool", "getwindowfocus").strip())


def window_named(name):
    found = desk.eventually(lambda: subprocess.run(["xdotool", "search", "--name", name], capture_output=True,
                                                   text=True).stdout.split())
    return int(found[0]) if found else None


def pill_origin():
    info = desk.run("xwininfo", "-id", desk.pill_window_id())
    values = dict(line.strip().split(":", 1) for line in info.splitlines() if line.strip().startswith("Absolute"))
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])


def pill_mapped():
    window = desk.pill_window_id()
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout if window else ""
    return "IsViewable" in info


class UnderAWindowManager(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="sorrelvane-wm-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.model = self.work / "ggml-base.en.bin"
        desk.write_test_model(self.model, "tiny")
        self.samples = desk.speech("the chosen chord works", self.work)
        self.keys = desk.Keyboard()
        self.addCleanup(self.keys.close)
        self.addCleanup(self.keys.release, *CHORD_KEYS)
        self.mic = desk.PipeMicrophone()
        self.addCleanup(self.mic.close)
        self.cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(self.cleanup.close)
        self.home = self.work / "home"
        data_dir = self.home / ".local/share/Sorrelvane"
        desk.save_tone(self.home, "email")
        desk.place_model(data_dir, self.model)

    def assert_field_keeps_the_focus(self, when):
        self.assertEqual(focused_window(), self.field, when)

    def test_taken_chord_another_chosen_from_the_tray_and_the_focus_stays_on_the_field(self):
        # The field has the focus before the pill first maps.
        self.target = desk.TargetWindow()
        self.addCleanup(self.target.close)
        self.assertTrue(self.target.wait_focused())
        self.field = window_named("^paste target$")

        app = desk.Sorrelvane(SORRELVANE, self.home, self.cleanup.url)
        self.addCleanup(app.close)
        self.assertTrue(app.wait_started(), app.errors())
        self.assertTrue(desk.eventually(pill_mapped))
        time.sleep(0.5)  # a window manager focuses a new window right after it maps
        self.assert_field_keeps_the_focus("the pill mapped")
        self.assertIn("sorrelvane: hot key: Alt+Space is taken by another application", app.errors())
        self.assertTrue(desk.eventually(lambda: ("sv-note", TAKEN_NOTE) in app.events()), app.errors())

        menu = TrayMenu()
        choices = desk.eventually(menu.hot_key_choices)
        self.assertEqual(list(choices), ["Alt+Space", "Ctrl+Alt+Space", "Super+Space", "Ctrl+Shift+Space", "F9",
                                         "Pause"])
        self.assertEqual({item[1].get("toggle-type") for item in choices.values()}, {"radio"})
        self.assertEqual([label for label, item in choices.items() if item[1].get("toggle-state") == 1], [])
        self.assertEqual(chords_named(app), [None])

        def show_hide():  # the entry says which it will do
            menu.click((menu.find("Hide Pill") or menu.find("Show Pill"))[0])

        def taken_notes():
            return app.events().count(("sv-note", TAKEN_NOTE))

        # While no chord works, the pill shown again and a refused choice say so again.
        show_hide()
        self.assertTrue(desk.eventually(lambda: not pill_mapped()))
        show_hide()
        self.assertTrue(desk.eventually(lambda: taken_notes() == 2), app.errors())
        self.assertTrue(menu.choose_chord("Alt+Space"))
        self.assertTrue(desk.eventually(lambda: taken_notes() == 3), app.errors())
        self.assertTrue(desk.eventually(lambda: all(
            item[1].get("toggle-state") != 1 for item in menu.hot_key_choices().values())))
        self.assertEqual(chords_named(app), [None])

        # Choosing Ctrl+Alt+Space binds, saves and announces it.
        self.assertTrue(menu.choose_chord("Ctrl+Alt+Space"))
        self.assertTrue(desk.eventually(lambda: ("sv-hotkey", "Ctrl+Alt+Space") in app.events()), app.errors())
        self.assertTrue(desk.eventually(
            lambda: menu.hot_key_choices()["Ctrl+Alt+Space"][1].get("toggle-state") == 1))
        # Saved by the background writer, which never holds up the menu.
        config_file = desk.settings_file(self.home)
        saved = {"tone": "email", "hotkey": "Ctrl+Alt+Space"}
        self.assertTrue(desk.eventually(lambda: json.loads(config_file.read_text()) == saved), config_file.read_text())
        # Alt+Space, held by the window manager, stays refused, changes nothing
        # and the note names the chord that works. (Every rebuild of the menu
        # numbers its items afresh.)
        self.assertTrue(menu.choose_chord("Alt+Space"))
        self.assertTrue(desk.eventually(lambda: ("sv-note", REFUSED_NOTE) in app.events()), app.errors())
        self.assertTrue(desk.eventually(
            lambda: menu.hot_key_choices()["Ctrl+Alt+Space"][1].get("toggle-state") == 1))

        # Hidden and shown again from the tray: the field keeps the focus.
        show_hide()
        self.assertTrue(desk.eventually(lambda: not pill_mapped()))
        show_hide()
        self.assertTrue(desk.eventually(pill_mapped))
        time.sleep(0.5)
        self.assert_field_keeps_the_focus("the pill shown from the tray")

        # A second start asks this one to show its pill, and ends.
        show_hide()
        self.assertTrue(desk.eventually(lambda: not pill_mapped()))
        second = subprocess.run([SORRELVANE], env=app.environment(self.cleanup.url), capture_output=True, text=True,
                                timeout=30)
        self.assertEqual((second.returncode, second.stdout), (0, "Sorrelvane is already running\n"), second.stderr)
        self.assertNotIn("taken", second.stderr)
        self.assertTrue(desk.eventually(pill_mapped))
        time.sleep(0.5)
        self.assert_field_keeps_the_focus("the pill shown for a second start")
        self.assertIsNone(app.process.poll())
        self.assertEqual(chords_named(app), [None, "Ctrl+Alt+Space"])
        self.assertEqual(taken_notes(), 3)

        # A dictation with the chosen chord pastes into the field.
        pressed = desk.now_us()
        self.keys.press(*CHORD_KEYS)
        self.assertTrue(app.wait_for('event sv-state "recording"', after=pressed), app.errors())
        self.assertTrue(desk.eventually(self.mic.recorder_running), "nobody records")
        self.mic.play(self.samples)
        time.sleep(0.2)
        self.assert_field_keeps_the_focus("during the dictation")
        released = self.keys.release(*CHORD_KEYS)
        self.assertTrue(app.wait_for('event sv-state "ready"', after=released, timeout=RUN_SECONDS), app.errors())
        self.assertIn(("sv-result", CLEAN), app.events(after=pressed))
        self.assertTrue(desk.eventually(lambda: self.target.text() == CLEAN), self.target.lines)
        self.assert_field_keeps_the_focus("after the paste")

        # The tone selector still opens on a click and takes a choice from
        # the keyboard, and the focus goes back to the field.
        x, y = pill_origin()
        desk.run("xdotool", "mousemove", str(x + 305), str(y + 38), "click", "1")
        time.sleep(1.0)
        desk.run("xdotool", "key", "Down", "Return")
        self.assertTrue(desk.eventually(lambda: json.loads(config_file.read_text())["tone"] == "message"),
                        config_file.read_text())
        time.sleep(0.5)
        self.assert_field_keeps_the_focus("after a tone was chosen")

        # "Off", the list's last entry, pastes what was heard and asks no one.
        desk.run("xdotool", "mousemove", str(x + 305), str(y + 38), "click", "1")
        time.sleep(1.0)
        desk.run("xdotool", "key", "End", "Return")
        self.assertTrue(desk.eventually(lambda: json.loads(config_file.read_text()).get("cleanup") == "off"),
                        config_file.read_text())
        pressed = desk.now_us()
        self.keys.press(*CHORD_KEYS)
        self.assertTrue(app.wait_for('event sv-state "recording"', after=pressed), app.errors())
        self.mic.play(self.samples)
        time.sleep(0.2)
        released = self.keys.release(*CHORD_KEYS)
        self.assertTrue(app.wait_for('event sv-state "ready"', after=released, timeout=RUN_SECONDS), app.errors())
        events = app.events(after=pressed)
        [heard] = [payload for name, payload in events if name == "sv-result"]
        self.assertNotEqual(heard, CLEAN)
        self.assertNotIn(("sv-state", "cleaning"), events)
        self.assertEqual(len(self.cleanup.requests), 1, "only the first dictation was sent")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
