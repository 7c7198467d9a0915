#!/usr/bin/python3
"""The pill's live level, a dragged pill's place, the sounds and the history,
on the test desktop with a window manager.

    pill_wm_test.py SORRELVANE_BIN [unittest arguments]

Runs in the test desktop started with `desktop.sh start DIR --wm` (openbox,
which moves a window as the program asks, as desktops do). Speech played
into the virtual microphone moves the level the pill is sent, silence
leaves it at zero; with the settings on, each recording's start and end is
heard through the desktop's sound theme (a PulseAudio stream of the event
sound appears) and the result is kept in a history file only the user may
read; with them off there is no file and no sound. A pill dragged with the
mouse comes back to the same place at the next start.
"""

import json
import os
import pathlib
import stat
import subprocess
import sys
import threading
import time
import unittest

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None
CLEAN = "Level heard."
KEY = "F9"
RUN_SECONDS = 120
SILENCE = bytes(desk.BYTES_PER_SAMPLE * desk.SAMPLE_RATE * 2)  # two seconds of zeros
START_SOUND, STOP_SOUND = "message-new-instant", "complete"


class EventSounds:
    """Every event sound that PulseAudio played while it watched: the
    event.id of each new playback stream."""

    def __init__(self):
        self.ids, self.watching = set(), True
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while self.watching:
            listed = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
            for line in listed.splitlines():
                line = line.strip()
                if line.startswith("event.id = "):
                    self.ids.add(line.split("=", 1)[1].strip().strip('"'))
            time.sleep(0.02)

    def close(self):
        self.watching = False
        self.thread.join()


def pill_origin():
    info = desk.run("xwininfo", "-id", desk.pill_window_id())
    values = dict(line.strip().split(":", 1) for line in info.splitlines() if line.strip().startswith("Absolute"))
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])


def pill_viewable():
    window = desk.pill_window_id()
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout if window else ""
    return "IsViewable" in info


def levels(events):
    """The levels sent while the microphone was open, in order."""
    sent, recording = [], False
    for name, payload in events:
        if name == "sv-state":
            recording = payload == "recording"
        elif name == "sv-level" and recording:
            sent.append(payload)
    return sent


class PillOnTheDesktop(unittest.TestCase):
    def setUp(self):
        desk.set_up_keyed_dictations(self, "sorrelvane-pill-", "the meter follows my voice", CLEAN, KEY, seconds=2)
        self.home = self.work / "home"
        self.history = self.home / ".local/share/Sorrelvane/history.json"
        desk.place_model(self.home / ".local/share/Sorrelvane", self.model)

    def field(self):
        """A text field with the focus, for the results."""
        target = desk.TargetWindow()
        self.addCleanup(target.close)
        self.assertTrue(target.wait_focused())
        time.sleep(0.5)  # the window manager's focus settles once the window maps
        return target

    def start(self, **settings):
        settings_file = desk.settings_file(self.home)
        saved = json.loads(settings_file.read_text()) if settings_file.exists() else {}
        saved.pop("tone", None)
        desk.save_tone(self.home, "email", **dict(saved, hotkey=KEY, **settings))
        app = desk.Sorrelvane(SORRELVANE, self.home, self.cleanup.url)
        self.addCleanup(app.close)
        self.assertTrue(app.wait_started(), app.errors())
        self.assertTrue(desk.eventually(pill_viewable))
        return app

    def dictate(self, app, samples):
        """The events of one dictation of `samples`, press to "ready"."""
        pressed = desk.hold_and_speak(self, app, KEY, samples)
        released = self.keys.release(KEY)
        self.assertTrue(app.wait_for('event sv-state "ready"', after=released, timeout=RUN_SECONDS), app.errors())
        return app.events(after=pressed, levels=True)

    def test_the_level_follows_speech_and_silence_and_sounds_and_history_follow_the_settings(self):
        sounds = EventSounds()
        self.addCleanup(sounds.close)
        self.field()
        app = self.start(history=True, sounds=True)
        spoken = self.dictate(app, self.samples)
        self.assertIn(("sv-result", CLEAN), spoken)
        heard = levels(spoken)
        # ~16 a second over two seconds of speech; the last 0 as it ends.
        self.assertGreaterEqual(len(heard), 20, heard)
        self.assertGreater(max(heard), 0.02, heard)
        self.assertGreaterEqual(len(set(heard)), 5, "the level moves with the voice: %s" % heard)
        self.assertEqual([level for name, level in spoken if name == "sv-level"][-1], 0, "the meter falls back")
        silent = levels(self.dictate(app, SILENCE))
        self.assertGreaterEqual(len(silent), 20, silent)
        self.assertEqual(set(silent), {0}, "silence leaves the meter still")

        self.assertTrue(desk.eventually(lambda: {START_SOUND, STOP_SOUND} <= sounds.ids, timeout=10),
                        "event sounds played: %s" % sounds.ids)
        traced = [what for what, _ in app.trace() if what.startswith("sound ")]
        self.assertEqual(traced, ["sound " + START_SOUND, "sound " + STOP_SOUND] * 2)

        self.assertTrue(desk.eventually(self.history.exists))
        self.assertEqual(stat.S_IMODE(os.stat(self.history).st_mode), 0o600)
        self.assertEqual([entry["text"] for entry in json.loads(self.history.read_text())["entries"]], [CLEAN])

    def test_with_history_and_sounds_off_nothing_is_kept_or_heard(self):
        sounds = EventSounds()
        self.addCleanup(sounds.close)
        self.field()
        app = self.start()
        self.assertIn(("sv-result", CLEAN), self.dictate(app, self.samples))
        app.close()
        self.assertFalse(self.history.exists())
        self.assertEqual(list(self.history.parent.glob("history*")), [])
        self.assertEqual([what for what, _ in app.trace() if what.startswith("sound ")], [])
        self.assertEqual(sounds.ids & {START_SOUND, STOP_SOUND}, set())

    def test_a_dragged_pill_keeps_its_place_across_a_restart(self):
        app = self.start()
        x, y = pill_origin()
        # On the pill's body, left of the tone button, well away from its text's end.
        grab = (x + 40, y + 40)
        target = (x - 300 + 40, y - 250 + 40)
        desk.run("xdotool", "mousemove", "--sync", *map(str, grab), "mousedown", "1")
        time.sleep(0.5)  # the page's drag reaches the window manager
        for step in range(1, 11):
            desk.run("xdotool", "mousemove", "--sync", str(grab[0] + (target[0] - grab[0]) * step // 10),
                     str(grab[1] + (target[1] - grab[1]) * step // 10))
            time.sleep(0.03)
        desk.run("xdotool", "mouseup", "1")
        self.assertTrue(app.wait_for("pill moved", timeout=10), app.errors())
        moved = pill_origin()
        self.assertEqual(moved, (x - 300, y - 250))
        app.close()
        positions = json.loads(desk.settings_file(self.home).read_text())["pill_positions"]
        self.assertEqual(list(positions.values()), [{"x": x - 300, "y": y - 250}], positions)

        again = self.start()
        self.assertTrue(desk.eventually(lambda: pill_origin() == moved, timeout=10),
                        "at %s, put at %s" % (pill_origin(), moved))
        self.assertEqual(desk.reports(again.errors()), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
