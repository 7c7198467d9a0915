#!/usr/bin/python3
"""Every look of the pill on a 1280x800 screen with a window manager and no
compositor, as a user sees it: the real page in the real shell's window.

    pill_screens_test.py PILL_PROBE OUT_DIR

Runs on the test desktop with a window manager (openbox). For each look it checks that no text is cut
(the page measures every text against its box and the window) and that the
window's corners are not black, and leaves a picture OUT_DIR/pill-<look>.png
(those in docs/ come from here). Drives the tone list with the real mouse.
Then again with the desktop's portal preferring dark (a stand-in for the
portal's Settings interface): every look dark, OUT_DIR/pill-dark-<look>.png,
and a switch to light while it runs followed at once.
"""

import json
import os
import pathlib
import queue
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PASTE_TARGET = pathlib.Path(__file__).resolve().parents[1] / "delivery/paste_target.py"
APPEARANCE_PORTAL = pathlib.Path(__file__).resolve().parent / "appearance_portal.py"
PROBE = sys.argv[1] if len(sys.argv) > 1 else None
OUT = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else None
WAIT_SECONDS = 30
SCREEN = (1280, 800)
BOTTOM_MARGIN = 64

LONG_RESULT = ("Thanks for the notes from Tuesday. I have gone through the budget and the schedule, and I think we "
               "can move the launch to the second week of March if the design review goes well.")

# (picture name, events to send, what the state line then says)
LOOKS = [
    ("idle", [("sv-state", "ready")], "Ready"),
    ("recording", [("sv-state", "recording"), ("sv-level", 0.08)], "Rec"),
    ("downloading", [("sv-state", "loading-model"), ("sv-download", {"received": 62_000_000, "total": 148_000_000})],
     "First run"),
    ("loading", [("sv-state", "reading-model")], "First run"),
    ("transcribing", [("sv-state", "transcribing")], "Transcribing"),
    ("cleaning", [("sv-state", "cleaning")], "Cleaning"),
    ("pasted", [("sv-result", "Let's meet at ten tomorrow."), ("sv-state", "ready")], "Pasted"),
    ("pasted-long", [("sv-state", "cleaning"), ("sv-result", LONG_RESULT), ("sv-state", "ready")], "Pasted"),
    ("cleaned-here", [("sv-state", "cleaning"), ("sv-uncleaned", "cleaned on this machine"),
                      ("sv-result", "Let's meet at ten tomorrow."), ("sv-state", "ready")],
     "Pasted · cleaned on this machine"),
    # The state line reads "Pasted" and the badge "de" (shown in capitals).
    ("pasted-language", [("sv-language", "de"), ("sv-result", "Bis morgen um zehn."), ("sv-state", "ready")],
     "Pastedde"),
    ("note-paste", [("sv-note", "Copied to clipboard — press Ctrl+V to paste."), ("sv-state", "ready")], "Note"),
    ("note-failed", [("sv-note", "Transcription failed — check mic permission."), ("sv-state", "ready")], "Note"),
]


def run(*argv, env=None):
    return subprocess.run(argv, check=True, capture_output=True, text=True, env=env).stdout


class Screen:
    """The test desktop with a window manager (tests/harness/desktop.sh --wm)."""

    def __init__(self):
        self.env = dict(os.environ)
        self.wait(lambda: "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), "the window manager")
        size = re.search(r"dimensions:\s+(\d+)x(\d+)", self.x("xdpyinfo")).groups()
        assert tuple(map(int, size)) == SCREEN, size

    def x(self, *argv):
        return run(*argv, env=self.env)

    @staticmethod
    def wait(done, what):
        deadline = time.monotonic() + WAIT_SECONDS
        while not done():
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for " + what)
            time.sleep(0.1)


class Probe:
    """pill_probe screens: events in on stdin, the page's reports out on stdout."""

    def __init__(self, screen, home):
        env = dict(screen.env, HOME=str(home), NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
        env.pop("XDG_DATA_HOME", None)
        env.pop("XDG_CONFIG_HOME", None)
        self.process = subprocess.Popen([PROBE, "screens"], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.reports = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.reports.put(json.loads(line))

    def send(self, event, payload):
        """Broadcasts one event; reports from before it are dropped."""
        while not self.reports.empty():
            self.reports.get_nowait()
        self.process.stdin.write("%s %s\n" % (event, json.dumps(payload)))
        self.process.stdin.flush()

    def report_where(self, check, what):
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                report = self.reports.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError("no report: " + what)
            if check(report):
                return report

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class PortalStandIn:
    """appearance_portal.py on the session bus, preferring `scheme`."""

    def __init__(self, screen, scheme):
        self.process = subprocess.Popen(["/usr/bin/python3", str(APPEARANCE_PORTAL), scheme], env=screen.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "ready"

    def switch(self, scheme):
        self.process.stdin.write(scheme + "\n")
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == "changed " + scheme

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def mean_brightness(path, g):
    """0..1, of the pill's inside, its border and the margin left out."""
    crop = "%dx%d+%d+%d" % (g["Width"] - 40, g["Height"] - 24, 16 + 20, 16 + 12)
    return float(run("convert", str(path), "-crop", crop, "+repage", "-colorspace", "Gray", "-format", "%[fx:mean]",
                     "info:"))


class PillScreensBase:
    """The looks on one pill; a test case with the portal's scheme of its own."""
    scheme = None  # the portal's colour scheme; None: no portal
    prefix = ""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory(prefix="sorrelvane-screens-")
        cls.screen = Screen()
        cls.portal = PortalStandIn(cls.screen, cls.scheme) if cls.scheme else None
        # A pill another test left on this desktop must not be taken for ours.
        cls.screen.wait(lambda: not cls.window_info(), "no other pill on the desktop")
        # Nor may the pointer another test left where the pill shows (on its
        # tone button, say) show a tooltip over the pictures.
        cls.screen.x("xdotool", "mousemove", "--sync", "0", "0")
        cls.probe = Probe(cls.screen, cls.home.name)
        cls.probe.report_where(lambda r: r["why"] == "load", "the page loaded")
        cls.screen.wait(lambda: "IsViewable" in cls.window_info(), "the pill mapped")
        OUT.mkdir(parents=True, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.probe.close()
        if cls.portal:
            cls.portal.close()
        cls.home.cleanup()

    @classmethod
    def window_info(cls):
        try:
            return cls.screen.x("xwininfo", "-name", "Sorrelvane")
        except subprocess.CalledProcessError:
            return ""

    def geometry(self):
        info = self.window_info()
        fields = {name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
                  for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height", "Depth")}
        return fields

    def picture(self, name):
        """The pill and 16 px around it, cut from the whole screen."""
        g = self.geometry()
        path = OUT / ("pill-%s%s.png" % (self.prefix, name))
        x, y = g["Absolute upper-left X"], g["Absolute upper-left Y"]
        self.screen.x("import", "-window", "root", "-crop",
                      "%dx%d+%d+%d" % (g["Width"] + 32, g["Height"] + 32, x - 16, y - 16), "+repage", str(path))
        return path, g

    def corner_colours(self, path, g):
        w, h = g["Width"], g["Height"]
        points = [(16, 16), (16 + w - 1, 16), (16, 16 + h - 1), (16 + w - 1, 16 + h - 1)]
        return [self.screen.x("convert", str(path), "-format", "%%[pixel:p{%d,%d}]" % p, "info:") for p in points]

    def check_look(self, name, report):
        self.assertEqual(report["dark"], self.scheme == "dark")
        self.assertEqual(report["clipped"], [], "text cut in " + name)
        self.assertTrue(report["opaque"], "no compositor: the page draws on its own background")
        time.sleep(0.3)  # the pulse and fades settle enough for a picture
        path, g = self.picture(name)
        self.assertEqual(g["Depth"], 24, "no compositor: an opaque window")
        self.assertEqual((g["Absolute upper-left X"] + g["Width"] // 2, g["Absolute upper-left Y"] + g["Height"]),
                         (SCREEN[0] // 2, SCREEN[1] - BOTTOM_MARGIN), "centred, on its bottom margin")
        for colour in self.corner_colours(path, g):
            self.assertNotIn(colour, ("black", "srgb(0,0,0)", "gray(0)"), "a black corner in " + name)
        return path, g

    def test_every_look(self):
        for name, events, state in LOOKS:
            with self.subTest(look=name):
                for event, payload in events:
                    self.probe.send(event, payload)
                last = events[-1][0]
                report = self.probe.report_where(lambda r: r["state"] == state and r["why"] == last, name)
                self.check_look(name, report)
                if name == "pasted-long":
                    self.assertIn("…", report["detail"])
                    self.assertTrue(report["detail"].startswith("Thanks for the notes"))
                    self.assertTrue(report["detail"].endswith("goes well."))


class PillScreens(PillScreensBase, unittest.TestCase):
    def idle_then_click_the_tone_button(self):
        # From any look (a note outlasts "ready"), a press and a "ready" give the idle one.
        self.probe.send("sv-state", "recording")
        self.probe.send("sv-state", "ready")
        idle = self.probe.report_where(lambda r: r["state"] == "Ready", "idle")
        g = self.geometry()
        x, y = g["Absolute upper-left X"], g["Absolute upper-left Y"]
        # Away at once, before the button's tooltip can show in the pictures.
        self.screen.x("xdotool", "mousemove", "--sync", str(x + idle["tone"][0]), str(y + idle["tone"][1]),
                      "click", "1", "mousemove", "0", "0")
        return idle

    def test_the_list_gives_the_keyboard_back_when_it_closes(self):
        target = subprocess.Popen(["/usr/bin/python3", str(PASTE_TARGET)], env=self.screen.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(target.stdout.close)
        self.addCleanup(target.wait, 10)
        self.addCleanup(target.terminate)
        said = []
        threading.Thread(target=lambda: said.extend(line.strip() for line in target.stdout), daemon=True).start()
        self.screen.wait(lambda: "ready" in said, "the text field focused")
        self.idle_then_click_the_tone_button()
        self.probe.report_where(lambda r: r["listOpen"], "the list open")
        self.screen.x("xdotool", "key", "--delay", "100", "Escape")
        self.probe.report_where(lambda r: not r["listOpen"], "the list closed")
        self.screen.x("xdotool", "type", "--delay", "50", "ok")
        self.screen.wait(lambda: "text:ok" in said, "typing to reach the window that had the focus: %s" % said)

    def test_tone_list_opens_upwards_and_takes_a_mouse_click(self):
        idle = self.idle_then_click_the_tone_button()
        opened = self.probe.report_where(lambda r: r["listOpen"] and r["height"] > 76, "the list open")
        self.screen.wait(lambda: self.geometry()["Height"] == opened["height"], "the window grown")
        self.check_look("tone-list", opened)
        g = self.geometry()
        self.assertLess(g["Absolute upper-left Y"], SCREEN[1] - BOTTOM_MARGIN - 76, "it grew upwards")
        comment = next(o for o in opened["options"] if o[0] == "code")
        self.screen.x("xdotool", "mousemove", "--sync", str(g["Absolute upper-left X"] + comment[1]),
                      str(g["Absolute upper-left Y"] + comment[2]), "click", "1")
        self.probe.report_where(lambda r: not r["listOpen"] and r["height"] == 76, "the list closed")
        config = pathlib.Path(self.home.name, ".config/sorrelvane/config.json")
        self.screen.wait(config.exists, "the tone saved")
        self.assertEqual(json.loads(config.read_text()), {"tone": "code"})
        self.screen.wait(lambda: self.geometry()["Height"] == 76, "the window back to its height")

        # Opened with a click, the list takes the keys: up from Comment, Enter.
        g = self.geometry()
        self.screen.x("xdotool", "mousemove", "--sync", str(g["Absolute upper-left X"] + idle["tone"][0]),
                      str(g["Absolute upper-left Y"] + idle["tone"][1]), "click", "1")
        self.probe.report_where(lambda r: r["listOpen"], "the list open again")
        self.screen.wait(lambda: self.geometry()["Height"] == opened["height"], "the window grown again")
        self.screen.x("xdotool", "key", "--delay", "100", "Up", "Return")
        self.screen.wait(lambda: json.loads(config.read_text()) == {"tone": "notes"}, "the tone chosen with the keys")


class DarkPillScreens(PillScreensBase, unittest.TestCase):
    """The desktop prefers dark: the same looks on a dark pill."""
    scheme = "dark"
    prefix = "dark-"

    def test_the_pill_is_dark_and_turns_light_when_the_desktop_does(self):
        self.probe.send("sv-state", "ready")
        path, g = self.check_look("idle", self.probe.report_where(lambda r: r["why"] == "sv-state", "idle"))
        self.assertLess(mean_brightness(path, g), 0.3)
        self.portal.switch("light")
        self.probe.report_where(lambda r: r["why"] == "scheme" and not r["dark"], "the page light")
        time.sleep(0.3)
        path, g = self.picture("switched-light")
        self.assertGreater(mean_brightness(path, g), 0.7)
        self.portal.switch("dark")
        self.probe.report_where(lambda r: r["why"] == "scheme" and r["dark"], "the page dark again")


if __name__ == "__main__":
    if not PROBE or not OUT:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(0 if unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result.wasSuccessful() else 1)
