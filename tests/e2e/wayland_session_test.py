#!/usr/bin/python3
"""Sorrelvane in a Wayland session: the backends chosen from what the
compositor offers, and whole dictations into a native Wayland window.

    wayland_session_test.py SORRELVANE_BIN [unittest arguments]

Runs inside the sway test desktop (tests/harness/desktop.sh --sway): headless
sway is the compositor, Xvfb stands for XWayland. Alt+Space is held on a
virtual keyboard (wtype); sway's `bindsym` and `bindsym --release` turn its
edges into `sorrelvane press` and `sorrelvane release`. sway runs as another
user, whom Sorrelvane's bus interface rightly refuses, so its bindings write
the verb into a pipe and this process runs it as the user.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None

SPOKEN = "hello world, this is a dictation test"
CLEAN = "Hello world — this is a dictation test."
PREVIOUS_CLIPBOARD = "what the user had copied"
RUN_SECONDS = 120
BIND_NOTE = "On Wayland, bind `sorrelvane press` and `sorrelvane release` to a key in your compositor."


def state(text):
    return ("sv-state", text)


def delivered(text):
    return [state("recording"), state("transcribing"), state("cleaning"), ("sv-result", text), state("ready")]


def wayland_clipboard():
    return subprocess.run(["wl-paste", "--no-newline"], capture_output=True, text=True).stdout


def sway_focused_title():
    tree = desk.run("swaymsg", "-t", "get_tree")

    def walk(node):
        if node.get("focused"):
            return node.get("name")
        for child in node["nodes"] + node["floating_nodes"]:
            found = walk(child)
            if found:
                return found
        return None

    return walk(json.loads(tree))


class SwayBoundKey:
    """Alt+Space bound in sway to the key verbs, relayed through a pipe."""

    def __init__(self):
        # sway's user must reach the pipe: a folder of its own, open to all.
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="sorrelvane-verbs-"))
        self.folder.chmod(0o755)
        self.pipe = self.folder / "verbs"
        os.mkfifo(self.pipe)
        self.pipe.chmod(0o666)
        self.verbs = []  # (verb, exit status, standard error)
        threading.Thread(target=self._relay, daemon=True).start()
        desk.run("swaymsg", f"bindsym --no-repeat Mod1+space exec echo press > {self.pipe}")
        desk.run("swaymsg", f"bindsym --release Mod1+space exec echo release > {self.pipe}")

    def _relay(self):
        while True:
            with open(self.pipe) as lines:
                for verb in lines:
                    done = subprocess.run([SORRELVANE, verb.strip()], capture_output=True, text=True, timeout=30)
                    self.verbs.append((verb.strip(), done.returncode, done.stderr))

    def close(self):
        subprocess.run(["swaymsg", "unbindsym Mod1+space"], capture_output=True)
        subprocess.run(["swaymsg", "unbindsym --release Mod1+space"], capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)

    @staticmethod
    def hold(seconds):
        """Holds Alt+Space for `seconds` on a fresh virtual keyboard, whose
        first events sway may drop while it settles."""
        return subprocess.Popen(["wtype", "-s", "300", "-M", "alt", "-P", "space", "-s", str(int(seconds * 1000)),
                                 "-p", "space", "-m", "alt"])


class WaylandSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="sorrelvane-wayland-"))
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

    def test_a_key_bound_in_sway_dictates_into_a_wayland_field(self):
        # wl-copy stays behind to serve the text until another client takes it.
        subprocess.run(["wl-copy", PREVIOUS_CLIPBOARD], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(cleanup.close)
        mic = desk.PipeMicrophone()
        self.addCleanup(mic.close)
        app = self.start(cleanup.url)
        self.assertTrue(app.wait_for("backends: key x11 hot key (X11 windows), sorrelvane press/release, "
                                     "paste wayland virtual keyboard"), app.errors())
        self.assertIn(f"\nsorrelvane: {BIND_NOTE}\n", app.errors())
        self.assertTrue(desk.eventually(lambda: ("sv-note", BIND_NOTE) in app.events()), app.errors())

        key = SwayBoundKey()
        self.addCleanup(key.close)
        env = {name: value for name, value in os.environ.items() if name != "DISPLAY"}
        target = desk.TargetWindow(env=dict(env, GDK_BACKEND="wayland"))
        self.addCleanup(target.close)
        self.assertTrue(desk.eventually(lambda: sway_focused_title() == "paste target", timeout=30))

        seconds = len(self.samples) / desk.BYTES_PER_SAMPLE / desk.SAMPLE_RATE
        for run in (1, 2):
            pressed = desk.now_us()
            holding = key.hold(seconds + 2.0)
            self.assertTrue(app.wait_for('event sv-state "recording"', after=pressed), (key.verbs, app.errors()))
            self.assertTrue(desk.eventually(mic.recorder_running), "nobody records")
            mic.play(self.samples)
            holding.wait(timeout=60)
            self.assertTrue(app.wait_for('event sv-state "ready"', after=pressed, timeout=RUN_SECONDS),
                            (key.verbs, app.errors()))
            self.assertEqual(app.events(after=pressed), delivered(CLEAN))
            self.assertTrue(desk.eventually(lambda: target.text() == CLEAN * run), target.lines)
            self.assertTrue(desk.eventually(lambda: wayland_clipboard() == PREVIOUS_CLIPBOARD), wayland_clipboard())
        self.assertEqual(key.verbs, [("press", 0, ""), ("release", 0, "")] * 2)
        self.assertEqual(len(cleanup.requests), 2)
        self.assertEqual(sway_focused_title(), "paste target")

    def test_without_any_way_to_paste_it_says_what_to_install_and_stops(self):
        env = {name: value for name, value in os.environ.items() if name != "DISPLAY"}
        env["HOME"] = str(self.home)
        done = subprocess.run([SORRELVANE], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "sorrelvane: this Wayland session has no XWayland (DISPLAY), "
                                      "which Sorrelvane needs: install xwayland\n")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
