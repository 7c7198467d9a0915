#!/usr/bin/python3
"""Sorrelvane on KDE Plasma's compositor: the hot key from the GlobalShortcuts
portal and the paste through the RemoteDesktop portal, into a native Wayland
window.

    kwin_session_test.py SORRELVANE_BIN [unittest arguments]

Runs inside the KWin test desktop (tests/harness/desktop.sh --kwin): headless
KWin with its own XWayland and xdg-desktop-portal-kde. Alt+Space is held on a
keyboard of the test's own RemoteDesktop portal session, so that KWin sees
real key edges and the portal sends Sorrelvane Activated and Deactivated.
KWin itself says where its windows are and which has the focus, layer
surfaces included: a script loaded through its D-Bus interface prints them
into its log.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None

CLEAN = "Hello world — this is a dictation test."
PREVIOUS_CLIPBOARD = "what the user had copied"
RUN_SECONDS = 120
PILL_BOTTOM_MARGIN = 64


def delivered(text):
    return [("sv-state", "recording"), ("sv-state", "transcribing"), ("sv-state", "cleaning"), ("sv-result", text),
            ("sv-state", "ready")]


# Qt's key codes, as kglobalaccel stores shortcuts: modifiers | key.
QT_ALT_SPACE = 0x08000000 | 0x20
QT_CTRL_ALT_J = 0x04000000 | 0x08000000 | 0x4A
LEFT_CTRL, J, ESCAPE, O, K = 29, 36, 1, 24, 37  # evdev codes
# The tone button's centre from the pill's left and bottom edges.
TONE_BUTTON = (315, -38)


def assign_in_desktop_settings(qt_key):
    """What System Settings → Shortcuts does when the user gives Dictate
    another key: kglobalaccel's component is named after the session token."""
    subprocess.run(["gdbus", "call", "--session", "-d", "org.kde.kglobalaccel", "-o", "/kglobalaccel", "-m",
                    "org.kde.KGlobalAccel.setForeignShortcutKeys",
                    "['sorrelvane_dictation', 'dictate', 'sorrelvane_dictation', '']", f"[([{qt_key}, 0, 0, 0],)]"],
                   check=True, capture_output=True)


# Every window KWin manages, as a list of dicts, and the size of its screen.
# KWin 6 names the list windowList; KWin 5 clientList.
LIST_WINDOWS = """
const all = workspace.windowList ? workspace.windowList() : workspace.clientList();
const windows = all.map(w => ({
  caption: w.caption, resourceClass: String(w.resourceClass), layer: w.layer, active: w.active,
  x: w.frameGeometry.x, y: w.frameGeometry.y, width: w.frameGeometry.width, height: w.frameGeometry.height}));
const screen = workspace.virtualScreenSize;
print("%s " + JSON.stringify({windows: windows, width: screen.width, height: screen.height}));
"""


def parsed(printed):
    """The script's JSON; nothing while KWin is still writing the line."""
    try:
        return json.loads(printed)
    except json.JSONDecodeError:
        return None


def kwin_windows():
    token = f"sorrelvane_{uuid.uuid4().hex}"
    # KWin prints a script's lines into its own log: the test desktop's, or the one KWIN_LOG names.
    log = pathlib.Path(os.environ.get("KWIN_LOG") or pathlib.Path(os.environ["DESKTOP_DIR"]) / "kwin.log")
    # A folder KWin sees: KWIN_SCRIPT_DIR where it runs in a chroot.
    script = pathlib.Path(tempfile.mkdtemp(prefix="kwin-script-", dir=os.environ.get("KWIN_SCRIPT_DIR"))) / "list.js"
    script.write_text(LIST_WINDOWS % token)

    def scripting(method, *arguments):
        desk.run("gdbus", "call", "--session", "-d", "org.kde.KWin", "-o", "/Scripting", "-m",
                 f"org.kde.kwin.Scripting.{method}", *arguments)

    scripting("loadScript", str(script), token)
    try:
        scripting("start")
        printed = desk.eventually(lambda: next((parsed(line.split(" ", 2)[2])
                                                for line in log.read_text(errors="replace").splitlines()
                                                if line.startswith(f"js: {token} ")), None))
        assert printed, "KWin ran no script"
        return printed
    finally:
        scripting("unloadScript", token)
        shutil.rmtree(script.parent, ignore_errors=True)


def set_kwin_layout(layouts, variants):
    """What System Settings → Keyboard → Layouts writes, and the signal it
    sends KWin to take it."""
    config = pathlib.Path(os.environ["DESKTOP_DIR"]) / "kde-home/.config/kxkbrc"
    config.write_text(f"[Layout]\nLayoutList={layouts}\nVariantList={variants}\nUse=true\n")
    desk.run("dbus-send", "--session", "--type=signal", "/Layouts", "org.kde.keyboard.reloadConfig")


def shown_pill(session):
    # KWin 5 names a layer surface's class after its program; KWin 6 leaves it empty.
    return next((w for w in session["windows"]
                 if w["resourceClass"] == "sorrelvane" or (w["resourceClass"], w["caption"]) == ("", "")), None)


def focused_caption(session):
    return next((w["caption"] for w in session["windows"] if w["active"]), None)



class KWinSession(desk.SessionTest):
    sorrelvane = SORRELVANE
    prefix = "sorrelvane-kwin-"

    def assert_layer_pill_shows_beside(self, target):
        """The pill shows as an overlay layer surface: untitled, above the
        field, centred, its bottom edge the margin above the screen's, and
        the field keeps the focus."""
        session = desk.eventually(lambda: (found := kwin_windows()) and shown_pill(found) and found)
        self.assertTrue(session, "the pill never showed")
        pill = shown_pill(session)
        field = next(w for w in session["windows"] if w["caption"] == "paste target")
        self.assertEqual(pill["caption"], "", pill)
        self.assertGreater(pill["layer"], field["layer"], session)
        self.assertLessEqual(abs(2 * pill["x"] + pill["width"] - session["width"]), 1, pill)
        self.assertEqual(pill["y"] + pill["height"], session["height"] - PILL_BOTTOM_MARGIN, pill)
        self.assertEqual(focused_caption(session), "paste target")

    def wayland_field(self):
        """A native Wayland text field with the focus, taking keys."""
        env = {name: value for name, value in os.environ.items() if name != "DISPLAY"}
        target = desk.TargetWindow(env=dict(env, GDK_BACKEND="wayland"))
        self.addCleanup(target.close)
        self.assertTrue(target.wait_focused(), target.lines)
        # GTK takes keys in a moment after it reports the focus.
        time.sleep(0.5)
        return target

    def dictate(self, app, keyboard, mic, while_recording=lambda: None):
        """The portal key held while the speech plays: one whole dictation, delivered."""
        seconds = len(self.samples) / desk.BYTES_PER_SAMPLE / desk.SAMPLE_RATE
        pressed = desk.now_us()
        keyboard.press_dictation_key()
        self.assertTrue(app.wait_for('event sv-state "recording"', after=pressed), app.errors())
        while_recording()
        self.assertTrue(desk.eventually(mic.recorder_running), "nobody records")
        mic.play(self.samples)
        time.sleep(seconds + 0.5)
        keyboard.release_dictation_key()
        self.assertTrue(app.wait_for('event sv-state "ready"', after=pressed, timeout=RUN_SECONDS), app.errors())
        self.assertEqual(app.events(after=pressed), delivered(CLEAN))

    def test_the_portal_key_dictates_into_a_wayland_field_twice(self):
        desk.set_wayland_clipboard(PREVIOUS_CLIPBOARD)
        cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(cleanup.close)
        mic = desk.PipeMicrophone()
        self.addCleanup(mic.close)
        app = self.start(cleanup.url)
        self.assertTrue(app.wait_for("backends: key global shortcuts portal, sorrelvane press/release, "
                                     "paste remote desktop portal, pill wayland layer shell"), app.errors())
        # Nothing to install or bind: no note, and the pill names the trigger
        # the desktop reports.
        notes = desk.reports(app.errors())
        self.assertEqual(notes, [])
        self.assertTrue(desk.eventually(lambda: ("sv-hotkey", "Alt+Space") in app.events()), app.errors())
        # Binding the key opened nothing (Plasma 5.27 opens System Settings
        # when asked to bind a shortcut it has bound already).
        opened = pathlib.Path(os.environ["DESKTOP_DIR"]) / "opened"
        self.assertFalse(opened.exists(), opened.read_text() if opened.exists() else "")

        keyboard = desk.PortalKeyboard(pointer=True)
        self.addCleanup(keyboard.close)
        target = self.wayland_field()

        for run in (1, 2):
            self.dictate(app, keyboard, mic, while_recording=lambda: self.assert_layer_pill_shows_beside(target))
            self.assertTrue(desk.eventually(lambda: target.text() == " ".join([CLEAN] * run)), target.lines)
            self.assertTrue(desk.eventually(lambda: desk.wayland_clipboard() == PREVIOUS_CLIPBOARD), desk.wayland_clipboard())
        self.assertEqual([change for _, change in target.text_changes()], [CLEAN, CLEAN + " " + CLEAN])
        self.assertEqual(len(cleanup.requests), 2)
        # The field kept the focus throughout: it never had to be given it again.
        self.assertEqual([line for _, line in target.lines if line == "ready"], ["ready"])

        # The tray copies a result onto the clipboard the paste goes through.
        tray = desk.TrayMenu()
        tray.click(tray.find("Recent")[2][0][0])
        self.assertTrue(desk.eventually(lambda: desk.wayland_clipboard() == CLEAN), desk.wayland_clipboard())
        # No tray runs on this bare KWin: the states the tray followed passed without a word from GTK.
        self.assertNotIn("Gtk-", app.errors())

        # The tone list borrows the keys while it is open, and gives them back.
        pill = shown_pill(kwin_windows())
        keyboard.click(pill["x"] + TONE_BUTTON[0], pill["y"] + pill["height"] + TONE_BUTTON[1])
        self.assertTrue(desk.eventually(lambda: focused_caption(kwin_windows()) == ""), kwin_windows())
        keyboard.type(ESCAPE)
        self.assertTrue(desk.eventually(lambda: focused_caption(kwin_windows()) == "paste target"), kwin_windows())
        keyboard.type(O, K)
        self.assertTrue(desk.eventually(lambda: target.text() == CLEAN + " " + CLEAN + "ok"), target.lines)

    def test_pastes_with_layouts_whose_v_is_elsewhere_or_in_a_later_group(self):
        # (KWin's layouts, variants), one dictation each into one field.
        layouts = [("us", ""), ("us", "dvorak"), ("de", ""), ("fr", ""), ("ru,us", ","), ("us,ru", ",")]
        self.addCleanup(set_kwin_layout, "us", "")
        cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(cleanup.close)
        mic = desk.PipeMicrophone()
        self.addCleanup(mic.close)
        app = self.start(cleanup.url)
        keyboard = desk.PortalKeyboard(pointer=True)
        self.addCleanup(keyboard.close)
        target = self.wayland_field()
        for layout, variant in layouts:
            with self.subTest(layout=layout, variant=variant):
                set_kwin_layout(layout, variant)
                desk.set_wayland_clipboard(PREVIOUS_CLIPBOARD)
                self.dictate(app, keyboard, mic)
                self.assertTrue(desk.eventually(lambda: target.text().endswith(CLEAN)), target.lines)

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

    def test_gtk_sent_to_x11_shows_the_pill_through_xwayland(self):
        app = self.start(desk.closed_port_url(), {"GDK_BACKEND": "x11"})
        self.assertTrue(app.wait_for("backends: key global shortcuts portal, sorrelvane press/release, "
                                     "paste remote desktop portal, pill x11 window"), app.errors())
        self.assertTrue(desk.eventually(lambda: ("sv-hotkey", "Alt+Space") in app.events()), app.errors())
        keyboard = desk.PortalKeyboard()
        self.addCleanup(keyboard.close)
        pressed = desk.now_us()
        keyboard.press_dictation_key()
        self.addCleanup(keyboard.release_dictation_key)
        self.assertTrue(app.wait_for('event sv-state "recording"', after=pressed), app.errors())
        # A titled window of KWin's XWayland, which it does not focus.
        pill = desk.eventually(lambda: shown_pill(kwin_windows()))
        self.assertTrue(pill, "the pill never showed")
        self.assertEqual((pill["caption"], pill["active"]), ("Sorrelvane", False))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
