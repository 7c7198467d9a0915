#!/usr/bin/python3
"""The paste in a hostile desktop, under a window manager.

    hostile_paste_wm_test.py SORRELVANE_BIN [unittest arguments]

Runs in the test desktop started with `desktop.sh start DIR --wm` (openbox).
A user who keeps typing while the text is pasted: their keys, through XTEST
as an on-screen keyboard or a script sends them, or through the keyboard
device itself as hands on a keyboard do, never join the paste's Ctrl and all
of them land, in order, around each pasted text. SIGTERM, SIGINT and SIGHUP
at any moment of a dictation, a clipboard manager running: no key is left
down in the X server and the clipboard holds what the user had copied.
"""

import ctypes
import pathlib
import signal
import sys
import threading
import time
import unittest

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402
from clipboard_manager import ClipboardManager  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None
CLEAN = "Noted."
KEY = "F9"
RUN_SECONDS = 120
# Letters that "Noted." lacks, so that what was typed reads apart from what
# was pasted; none that pastes (V) or would undo (Z) as a Ctrl chord's
# victim would show it only by chance.
TYPED_LETTERS = "abcfghijklmpqrsuwxy"
IS_X_EXTENSION_KEYBOARD = 3  # XDeviceInfo.use of a keyboard device attached to the core one


class XDeviceInfo(ctypes.Structure):
    _fields_ = [("id", ctypes.c_ulong), ("type", ctypes.c_ulong), ("name", ctypes.c_char_p),
                ("num_classes", ctypes.c_int), ("use", ctypes.c_int), ("inputclassinfo", ctypes.c_void_p)]


class Typist(desk.Keyboard):
    """Types TYPED_LETTERS over and over, about ten keys a second, on an X
    connection of its own until stopped. Through XTEST's own keyboard, or with
    `physical`, as the server's keyboard device (Xvfb's) itself."""

    def __init__(self, physical):
        super().__init__()
        self.device = self._keyboard_device() if physical else None
        self.typed = ""
        self.stopping = threading.Event()
        self.thread = None

    def _keyboard_device(self):
        xi = ctypes.CDLL("libXi.so.6")
        xi.XListInputDevices.restype = ctypes.POINTER(XDeviceInfo)
        xi.XListInputDevices.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        xi.XOpenDevice.restype = ctypes.c_void_p
        xi.XOpenDevice.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        count = ctypes.c_int()
        devices = xi.XListInputDevices(self.display, ctypes.byref(count))
        found = next(devices[i].id for i in range(count.value)
                     if devices[i].use == IS_X_EXTENSION_KEYBOARD and b"XTEST" not in devices[i].name)
        self.xtst.XTestFakeDeviceKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint,
                                                      ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_ulong]
        return xi.XOpenDevice(self.display, found)

    def _key(self, letter, down):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(letter.encode()))
        if self.device:
            self.xtst.XTestFakeDeviceKeyEvent(self.display, self.device, code, down, None, 0, 0)
        else:
            self.xtst.XTestFakeKeyEvent(self.display, code, down, 0)
        self.x11.XSync(self.display, 0)

    def _type(self):
        while not self.stopping.is_set():
            letter = TYPED_LETTERS[len(self.typed) % len(TYPED_LETTERS)]
            self._key(letter, True)
            time.sleep(0.04)
            self._key(letter, False)
            self.typed += letter
            time.sleep(0.06)

    def start(self):
        self.stopping.clear()
        self.thread = threading.Thread(target=self._type, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join()


class DesktopRun(unittest.TestCase):
    """A model, a microphone, a cleanup service, the dictation key; a fresh
    home for each start."""

    def setUp(self):
        desk.set_up_keyed_dictations(self, "sorrelvane-hostile-", "noted", CLEAN, KEY)
        self.homes = 0

    def start(self):
        # A home of its own for each run.
        self.homes += 1
        self.home = self.work / f"home-{self.homes}"
        desk.place_model(self.home / ".local/share/Sorrelvane", self.model)
        # Unspaced, so that the field reads as the typed letters with each
        # pasted text among them.
        desk.save_tone(self.home, "email", hotkey=KEY, space_between_dictations=False)
        app = desk.Sorrelvane(SORRELVANE, self.home, self.cleanup.url)
        self.addCleanup(app.close)
        self.assertTrue(app.wait_started(), app.errors())
        return app

    def field(self):
        target = desk.TargetWindow()
        self.addCleanup(target.close)
        self.assertTrue(target.wait_focused())
        time.sleep(0.5)  # the window manager's focus settles once the window maps
        return target

    def record(self, app):
        """Holds the key while the speech plays; the time it was pressed."""
        return desk.hold_and_speak(self, app, KEY, self.samples)


class TypingDuringThePaste(DesktopRun):
    def dictate_while_typing(self, app, typist):
        """One dictation, the typist at work from the key's release (while the
        key is held the hot key's grab takes every key) until after "ready"."""
        pressed = self.record(app)
        released = self.keys.release(KEY)
        typist.start()
        ready = app.wait_for('event sv-state "ready"', after=released, timeout=RUN_SECONDS)
        time.sleep(0.3)
        typist.stop()
        self.assertTrue(ready, app.errors())
        return app.events(after=pressed)

    def assert_typing_survives_every_paste(self, typist):
        target = self.field()
        app = self.start()
        self.addCleanup(typist.close)
        dictations = 4
        for _ in range(dictations):
            self.assertIn(("sv-result", CLEAN), self.dictate_while_typing(app, typist))
        expected_length = len(typist.typed) + dictations * len(CLEAN)
        self.assertTrue(desk.eventually(lambda: len(target.text()) >= expected_length, timeout=5),
                        (target.text(), typist.typed))
        self.assertEqual(target.text().count(CLEAN), dictations, target.text())
        self.assertEqual(target.text().replace(CLEAN, ""), typist.typed)
        self.assertNotIn("paste failed", app.errors())

    def test_typing_through_xtest_during_every_paste_keeps_every_key_and_every_text(self):
        self.assert_typing_survives_every_paste(Typist(physical=False))

    def test_typing_on_the_keyboard_during_every_paste_keeps_every_key_and_every_text(self):
        self.assert_typing_survives_every_paste(Typist(physical=True))


def keys_down(keyboard):
    """The key codes the X server has down, whoever pressed them."""
    keys = (ctypes.c_char * 32)()
    keyboard.x11.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    keyboard.x11.XQueryKeymap(keyboard.display, keys)
    return [code for code in range(8, 256) if keys.raw[code // 8] >> (code % 8) & 1]


PHASES = ("idle", "recording", "transcribing", "pasting")


class Signals(DesktopRun):
    def reach(self, app, phase):
        """The dictation at `phase`; the time it began."""
        began = desk.now_us()
        if phase == "idle":
            return began
        if phase == "recording":
            self.keys.press(KEY)
            self.assertTrue(app.wait_for('event sv-state "recording"', after=began), app.errors())
            return began
        self.record(app)
        released = self.keys.release(KEY)
        # Cleaned: the paste begins at once and takes a quarter of a second.
        milestone = 'event sv-state "transcribing"' if phase == "transcribing" else "dictation cleaned"
        self.assertTrue(app.wait_for(milestone, after=released, timeout=RUN_SECONDS), app.errors())
        return began

    def test_each_signal_in_each_phase_leaves_no_key_down_and_the_clipboard_as_it_was(self):
        manager = ClipboardManager()
        self.addCleanup(manager.close)
        target = self.field()
        results = 0
        for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for phase in PHASES:
                with self.subTest(signal=signal_number.name, phase=phase):
                    desk.set_clipboard("before")
                    app = self.start()
                    began = self.reach(app, phase)
                    app.process.send_signal(signal_number)
                    self.assertEqual(app.process.wait(timeout=20), 0, app.errors())
                    self.keys.release(KEY)
                    self.assertEqual(keys_down(self.keys), [], "a key is left down")
                    self.assertEqual(desk.clipboard(), "before")
                    results += ("sv-result", CLEAN) in app.events(after=began)
                    self.assertEqual(target.text().count(CLEAN), results, "a result without its text")
        self.assertGreater(results, 0, "no signal came during a paste")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
