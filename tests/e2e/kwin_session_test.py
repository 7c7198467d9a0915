#!/usr/bin/python3
"""Sorrelvane on KDE Plasma's compositor: the hot key from the GlobalShortcuts
portal and the paste through the RemoteDesktop portal, into a native Wayland
window.

    kwin_session_test.py SORRELVANE_BIN [unittest arguments]

Runs inside the KWin test desktop (tests/harness/desktop.sh --kwin): headless
KWin with xdg-desktop-portal-kde, Xvfb standing for XWayland. Alt+Space is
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

from gi.repository import Gio, GLib

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None

SPOKEN = "hello world, this is a dictation test"
CLEAN = "Hello world — this is a dictation test."
PREVIOUS_CLIPBOARD = "what the user had copied"
RUN_SECONDS = 120
LEFT_ALT, SPACE = 56, 57  # evdev codes


def delivered(text):
    return [("sv-state", "recording"), ("sv-state", "transcribing"), ("sv-state", "cleaning"), ("sv-result", text),
            ("sv-state", "ready")]


def wayland_clipboard():
    return subprocess.run(["wl-paste", "--no-newline"], capture_output=True, text=True).stdout


class PortalKeyboard:
    """A keyboard on the seat through a RemoteDesktop portal session of the
    test's own: CreateSession, SelectDevices(keyboard), Start."""

    PORTAL = ("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.tokens = 0
        created = self._request("CreateSession", "(a{sv})", lambda options: (
            dict(options, session_handle_token=GLib.Variant("s", "kwintest")),))
        self.session = created["session_handle"]
        self._request("SelectDevices", "(oa{sv})",
                      lambda options: (self.session, dict(options, types=GLib.Variant("u", 1))))
        started = self._request("Start", "(osa{sv})", lambda options: (self.session, "", options))
        assert started.get("devices", 0) & 1, started
        # The first key of a new session can be lost.
        self.key(42, True)
        self.key(42, False)
        time.sleep(0.2)

    def _request(self, method, signature, arguments):
        self.tokens += 1
        token = f"kwintest{self.tokens}"
        path = f"/org/freedesktop/portal/desktop/request/{self.sender}/{token}"
        answer, loop = {}, GLib.MainLoop()

        def on_response(_bus, _sender, _path, _interface, _signal, parameters):
            answer["code"], answer["results"] = parameters.unpack()
            loop.quit()

        subscription = self.bus.signal_subscribe(self.PORTAL[0], "org.freedesktop.portal.Request", "Response", path,
                                                 None, Gio.DBusSignalFlags.NONE, on_response)
        options = {"handle_token": GLib.Variant("s", token)}
        self.bus.call_sync(*self.PORTAL, "org.freedesktop.portal.RemoteDesktop", method,
                           GLib.Variant(signature, arguments(options)), None, Gio.DBusCallFlags.NONE, 5000, None)
        GLib.timeout_add_seconds(10, loop.quit)
        loop.run()
        self.bus.signal_unsubscribe(subscription)
        assert answer.get("code") == 0, (method, answer)
        return answer["results"]

    def key(self, code, down):
        self.bus.call_sync(*self.PORTAL, "org.freedesktop.portal.RemoteDesktop", "NotifyKeyboardKeycode",
                           GLib.Variant("(oa{sv}iu)", (self.session, {}, code, 1 if down else 0)), None,
                           Gio.DBusCallFlags.NONE, 5000, None)

    def press_dictation_key(self):
        self.key(LEFT_ALT, True)
        self.key(SPACE, True)

    def release_dictation_key(self):
        self.key(SPACE, False)
        self.key(LEFT_ALT, False)

    def close(self):
        self.bus.call_sync(self.PORTAL[0], self.session, "org.freedesktop.portal.Session", "Close", None, None,
                           Gio.DBusCallFlags.NONE, 5000, None)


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

        keyboard = PortalKeyboard()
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
