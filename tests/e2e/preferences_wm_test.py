#!/usr/bin/python3
"""The Preferences window under a real window manager and tray host.

    preferences_wm_test.py SORRELVANE_BIN OUT_DIR [unittest arguments]

Runs in the test desktop started with `desktop.sh start DIR --wm` (openbox,
which holds Alt+Space). The window opens at the first start (no config.json)
and from the tray's "Preferences…" (com.canonical.dbusmenu, as a tray host
clicks it); the keyboard alone walks its sections; a chord pressed in it is
bound and dictates, and the key's mode chosen in it lands in config.json and
is used by the next dictation. With the history on, the History section
lists, copies and clears the kept results (those of an earlier run among
them), not the recent ones in memory. Leaves a picture of every section, in
the light and in the dark scheme (which a desktop's settings portal asks
for), with a multilingual model and a language chosen, the user's words and
a kept history, as OUT_DIR/preferences-<section>-<scheme>.png (those in
docs/ come from here).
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
OUT = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else None
TITLE = "^Sorrelvane Preferences$"
SETTINGS_PORTAL = pathlib.Path(__file__).resolve().parent / "settings_portal.py"
SECTIONS = ["hotkey", "microphone", "model", "language", "words", "cleanup", "sounds", "history"]
CHORD_KEYS = ("Control_L", "Alt_L", "d")
CLEAN = "Pressed in Preferences."
# Said within the microphone test's three seconds; the bound of the real-model tests.
SPOKEN = "Please send the report by Friday."
MAX_WORD_ERROR_RATE = 0.3
RUN_SECONDS = 120
TAKEN = "sorrelvane: hot key: Alt+Space is taken by another application; choose another in the tray's Hot Key menu"
# Shown in the pictures of the light scheme.
WORDS = {"vocabulary": ["Sorrelvane", "WebKitGTK", "Dr. Okonkwo"],
         "replacements": [{"from": "sorrel vane", "to": "Sorrelvane"}, {"from": "web kit", "to": "WebKit"}]}
# A multilingual model and its language, so that the Language section offers
# the choice; and a history kept by an earlier run.
PICTURED = {**WORDS, "model": "base", "language": "de", "history": True}
KEPT = [{"id": 2, "time": 1767600000000, "text": "Kept from an earlier run."},
        {"id": 1, "time": 1767590000000, "text": "The first kept result."}]
# A point of the section list's background, below its entries.
BACKGROUND_POINT = (90, 520)


def window_named(pattern):
    found = desk.eventually(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                                                   capture_output=True, text=True).stdout.split())
    return int(found[0]) if found else None


def focused_window():
    return int(desk.run("xdotool", "getwindowfocus").strip())


def brightness(png, point):
    """0 (black) to 255 (white): the grey level of one pixel of the picture."""
    x, y = point
    text = desk.run("convert", str(png), "-crop", f"1x1+{x}+{y}", "-colorspace", "Gray", "-format", "%[fx:int(255*u)]",
                    "info:")
    return int(text)


def pill_mapped():
    window = desk.pill_window_id()
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout if window else ""
    return "IsViewable" in info


def keys(*names):
    desk.run("xdotool", "key", "--delay", "120", *names)


class PreferencesWindow(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="sorrelvane-prefs-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.home = self.work / "home"
        self.model = self.work / "ggml-base.en.bin"
        desk.write_test_model(self.model, "tiny")
        desk.place_model(self.home / ".local/share/Sorrelvane", self.model)
        self.config = desk.settings_file(self.home)

    def start(self, extra_env=None, api="http://127.0.0.1:9"):
        app = desk.Sorrelvane(SORRELVANE, self.home, api, extra_env)
        self.addCleanup(app.close)
        self.assertTrue(app.wait_started(), app.errors())
        return app

    def wait_window(self, app):
        """The window shown with its page loaded and the focus taken."""
        self.assertTrue(app.wait_for("page loaded: settings", timeout=30), app.errors())
        window = window_named(TITLE)
        self.assertIsNotNone(window, app.errors())
        self.assertTrue(desk.eventually(lambda: focused_window() == window), "the window has no focus")
        time.sleep(0.5)  # the page's first paint after its data arrived
        return window

    def pictures(self, window, scheme, folder):
        """Each section in turn, reached with the arrow keys on the section list."""
        folder.mkdir(parents=True, exist_ok=True)
        # The pill, which stays on top, out of the pictures for their while.
        menu = desk.TrayMenu()
        self.assertTrue(desk.eventually(lambda: menu.find("Hide Pill")))
        menu.click(menu.find("Hide Pill")[0])
        self.assertTrue(desk.eventually(lambda: not pill_mapped()))
        self.addCleanup(lambda: menu.find("Show Pill") and menu.click(menu.find("Show Pill")[0]))
        taken = []
        # Another section and back: without a compositor the web view
        # repaints where the pill was only once its page changes.
        keys("End", "Home")
        for at, section in enumerate(SECTIONS):
            if at:
                keys("Down")
            time.sleep(0.4)
            path = folder / f"preferences-{section}-{scheme}.png"
            desk.run("import", "-window", str(window), str(path))
            taken.append(path)
        keys("Home")
        menu.click(menu.find("Show Pill")[0])
        return taken

    def dark_desktop(self):
        """The settings portal of a desktop in its dark style, for this test."""
        portal = subprocess.Popen([desk.PYTHON, str(SETTINGS_PORTAL)], stdout=subprocess.PIPE, text=True)
        self.addCleanup(portal.wait, 10)
        self.addCleanup(portal.terminate)
        self.assertEqual(portal.stdout.readline().strip(), "ready")

    def test_first_start_opens_it_in_the_dark_scheme_the_desktop_prefers(self):
        self.assertFalse(self.config.exists())
        self.dark_desktop()
        app = self.start()
        window = self.wait_window(app)
        # Written at once, so the next start is not a first one.
        self.assertTrue(desk.eventually(lambda: self.config.exists() and json.loads(self.config.read_text()) == {}))
        for picture in self.pictures(window, "dark", self.work):
            self.assertLess(brightness(picture, BACKGROUND_POINT), 80, picture)  # #303030
        # openbox holds Alt+Space: that is all there is to say.
        self.assertEqual(desk.reports(app.errors()), [TAKEN], app.errors())

    def test_opened_from_the_tray_a_chord_pressed_in_it_dictates_in_the_mode_chosen_in_it(self):
        desk.save_tone(self.home, "email", **WORDS)
        mic = desk.PipeMicrophone()
        self.addCleanup(mic.close)
        cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(cleanup.close)
        target = desk.TargetWindow()
        self.addCleanup(target.close)
        self.assertTrue(target.wait_focused())
        field = window_named("^paste target$")
        keyboard = desk.Keyboard()
        self.addCleanup(keyboard.close)
        self.addCleanup(keyboard.release, *CHORD_KEYS)

        app = self.start(api=cleanup.url)
        self.assertFalse(app.wait_for("page loaded: settings", timeout=1), "not a first start: no window")
        menu = desk.TrayMenu()
        entry = desk.eventually(lambda: menu.find("Preferences…"))
        self.assertIsNotNone(entry)
        menu.click(entry[0])
        window = self.wait_window(app)
        for picture in self.pictures(window, "light", self.work):
            self.assertGreater(brightness(picture, BACKGROUND_POINT), 200, picture)  # #ebebeb

        # The section list has the focus: Tab reaches the chord box, Space
        # makes it listen, and the keys pressed become the hot key at once.
        keys("Tab", "space")
        time.sleep(0.3)
        keyboard.press(*CHORD_KEYS)
        keyboard.release(*CHORD_KEYS)
        self.assertTrue(desk.eventually(lambda: ("sv-hotkey", "Ctrl+Alt+D") in app.events()), app.errors())
        self.assertTrue(desk.eventually(lambda: json.loads(self.config.read_text()).get("hotkey") == "Ctrl+Alt+D"))
        # On to the key's mode: the choice in use, then the other one.
        keys("Tab", "Down")
        self.assertTrue(desk.eventually(lambda: ("sv-mode", "toggle") in app.events()), app.errors())
        self.assertTrue(desk.eventually(
            lambda: json.loads(self.config.read_text()) == {"tone": "email", **WORDS, "hotkey": "Ctrl+Alt+D",
                                                            "mode": "toggle"}),
            self.config.read_text())

        # Back in the field, a tap of the new chord starts and the next one ends.
        desk.run("xdotool", "windowactivate", "--sync", str(field))
        self.assertTrue(desk.eventually(lambda: focused_window() == field))
        pressed = desk.now_us()
        keyboard.press(*CHORD_KEYS)
        keyboard.release(*CHORD_KEYS)
        self.assertTrue(app.wait_for('event sv-state "recording"', after=pressed), app.errors())
        self.assertTrue(desk.eventually(mic.recorder_running), "nobody records")
        mic.play(desk.speech("the chord from the preferences", self.work))
        time.sleep(0.3)
        self.assertIsNone(app.wait_for('event sv-state "transcribing"', after=pressed, timeout=0.5),
                          "the release of a toggle ends nothing")
        keyboard.press(*CHORD_KEYS)
        released = keyboard.release(*CHORD_KEYS)
        self.assertTrue(app.wait_for('event sv-state "ready"', after=released, timeout=RUN_SECONDS), app.errors())
        self.assertTrue(desk.eventually(lambda: target.text() == CLEAN), target.lines)
        self.assertEqual(focused_window(), field)


    def open_pictured(self, dark):
        """The window from the tray, over the pictures' settings and a kept history."""
        if dark:
            self.dark_desktop()
        desk.save_tone(self.home, "email", **PICTURED)
        desk.place_model(self.home / ".local/share/Sorrelvane", self.model, "ggml-base.bin")
        self.history.parent.mkdir(parents=True, exist_ok=True)
        self.history.write_text(json.dumps({"entries": KEPT}))
        self.history.chmod(0o600)
        app = self.start()
        menu = desk.TrayMenu()
        menu.click(desk.eventually(lambda: menu.find("Preferences…"))[0])
        return app, self.wait_window(app)

    @property
    def history(self):
        return self.home / ".local/share/Sorrelvane/history.json"

    def test_pictures_in_the_dark_scheme_with_a_language_chosen(self):
        app, window = self.open_pictured(dark=True)
        for picture in self.pictures(window, "dark", OUT or self.work):
            self.assertLess(brightness(picture, BACKGROUND_POINT), 80, picture)
        self.assertEqual(desk.reports(app.errors()), [TAKEN], app.errors())

    def test_the_history_section_lists_copies_and_clears_the_kept_results(self):
        app, window = self.open_pictured(dark=False)
        for picture in self.pictures(window, "light", OUT or self.work):
            self.assertGreater(brightness(picture, BACKGROUND_POINT), 200, picture)
        # The History section, then past its switch, size, search and Clear
        # to the newest entry's Copy: an earlier run's result, which only the
        # kept file holds.
        keys("End", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.assertTrue(desk.eventually(lambda: desk.clipboard() == KEPT[0]["text"]), desk.clipboard())
        # A search the second entry alone answers: its Copy is the first now.
        keys("shift+Tab", "shift+Tab")
        desk.run("xdotool", "type", "--delay", "60", "first kept")
        time.sleep(0.5)
        keys("Tab", "Tab", "space")
        self.assertTrue(desk.eventually(lambda: desk.clipboard() == KEPT[1]["text"]), desk.clipboard())
        # Clear removes the file, as the history's own clear does.
        keys("shift+Tab", "space")
        self.assertTrue(desk.eventually(lambda: not self.history.exists()))
        # Back past the search to the size: the field takes what the program
        # keeps at most, and it is saved.
        keys("shift+Tab", "shift+Tab", "ctrl+a")
        desk.run("xdotool", "type", "--delay", "60", "10000")
        keys("Tab")
        self.assertTrue(desk.eventually(lambda: json.loads(self.config.read_text()).get("history_size") == 10000),
                        self.config.read_text())
        self.assertEqual(desk.reports(app.errors()), [TAKEN], app.errors())

    def levels(self, app, after):
        return [payload for name, payload in app.events(after, levels=True) if name == "sv-test-level"]

    def heard(self, app, after):
        return desk.eventually(lambda: next((payload for name, payload in app.events(after) if name == "sv-heard"),
                                            None), timeout=RUN_SECONDS)

    def test_the_microphone_test_shows_the_level_and_the_words_heard(self):
        model, why = desk.real_model("tiny.en")
        if not model:
            self.skipTest(f"real model unavailable: {why}")
        desk.place_model(self.home / ".local/share/Sorrelvane", model, "ggml-tiny.en.bin")
        desk.save_tone(self.home, "email", model="tiny.en")
        mic = desk.PipeMicrophone()
        self.addCleanup(mic.close)
        app = self.start()
        self.assertTrue(app.wait_for("model loaded", timeout=60), app.errors())
        menu = desk.TrayMenu()
        menu.click(desk.eventually(lambda: menu.find("Preferences…"))[0])
        self.wait_window(app)
        # Microphone, then past the list to the test's button.
        keys("Down", "Tab", "Tab")

        def check(samples):
            started = desk.now_us()
            keys("space")
            self.assertTrue(desk.eventually(mic.recorder_running), "nobody records")
            mic.play(samples)
            heard, levels = self.heard(app, started), self.levels(app, started)
            # The pill's meter follows dictations only: the test's level has a name of its own.
            self.assertNotIn("sv-level", [name for name, _ in app.events(started, levels=True)])
            return heard, levels

        spoken = desk.speech(SPOKEN, self.work, seconds=2.6)
        heard, levels = check(spoken)
        self.assertLess(desk.word_error_rate(SPOKEN, heard.get("text", "")), MAX_WORD_ERROR_RATE, heard)
        self.assertGreater(max(levels), 0.02, levels)
        # Silence: the meter stays still and nothing is heard.
        heard, levels = check(bytes(len(spoken)))
        self.assertLess(max(levels), 0.001, levels)
        self.assertNotIn("report", heard.get("text", "").lower(), heard)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
