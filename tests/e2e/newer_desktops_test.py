#!/usr/bin/python3
"""Sorrelvane on the newer desktops Debian 13 ships, GNOME 48 and Plasma 6.3,
each headless in a chroot (tests/harness/trixie/cached.sh builds it once into
the cache): a whole dictation from the desktop's own shortcut to the text in a
native Wayland field, with the user's clipboard given back.

    newer_desktops_test.py gnome|kwin6 SORRELVANE_BIN [unittest arguments]

Runs inside the plain test desktop (for its PulseAudio); the program and the
field use the chroot's Wayland, X11 and session bus. Exits 77 (skipped), with
the reason, when the chroot cannot be built or started (no mirror, not root).
Dialogs are avoided as the chroot scripts arrange: GNOME's shortcut stored
beforehand and a RemoteDesktop restore token in its permission store, handed
to the program through its settings; Plasma's remote desktop granted. GNOME's
first run is tried too: the shortcut forgotten and no token, its two dialogs
are answered (or cancelled) with the keyboard, as a user would.
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import desktop_app as desk  # noqa: E402
import kwin_session_test as kwin  # noqa: E402

DESKTOP = sys.argv[1] if len(sys.argv) > 1 else "gnome"
SORRELVANE = sys.argv[2] if len(sys.argv) > 2 else None
CACHED = HERE.parent / "harness/trixie/cached.sh"
TOOLS = HERE.parent / "harness/trixie/tools"
RUNTIME_BASE = pathlib.Path(os.environ.get("SORRELVANE_DESKTOPS_RUN", f"/tmp/sorrelvane-desktops-{DESKTOP}"))
# The tokens run-gnome-headless.sh stores in GNOME's permission store: the
# leave with the clipboard, and with the keyboard alone.
RD_TOKEN = "11111111-1111-1111-1111-111111111111"
RD_TOKEN_NO_CLIPBOARD = "22222222-2222-2222-2222-222222222222"
APP_ID = "com.sorrelvane.desktop"
SHORTCUTS_NOTE = ("Your desktop asks you to confirm Sorrelvane's key (“Add Keyboard Shortcuts”): choose Add, "
                  "and it will not ask again.")
SHORTCUTS_DECLINED_NOTE = ("No key for dictation: “Add Keyboard Shortcuts” was cancelled. Choose one in the "
                           "tray's Hot Key menu, or start Sorrelvane again, to be asked again.")
REMOTE_NOTE = ("Your desktop asks whether Sorrelvane may paste for you (“Allow Remote Interaction”): allow it, "
               "and it will not ask again.")
COPIED_NOTE = "Copied to clipboard — press Ctrl+V to paste."
CLEAN = "Hello world — this is a dictation test."
PREVIOUS_CLIPBOARD = "what the user had copied"
RUN_SECONDS = 120
SHIFT, ALT, SPACE, TAB, ESCAPE = 42, 56, 57, 15, 1
# Keys for GNOME's dialogs, each run after a Shift tap that a new input
# session loses. "Add Keyboard Shortcuts" starts with the focus on the
# shortcut's row: Shift+Tab reaches Add. "Remote Desktop" starts on "Remember
# This Selection": Tab reaches "Allow Remote Interaction", off at first, and
# two Shift+Tabs back reach Share.
BACK = (f"d:{SHIFT}", f"d:{TAB}", f"u:{TAB}", f"u:{SHIFT}", "s:150")
PRESS_SPACE = (f"d:{SPACE}", f"u:{SPACE}", "s:150")
ADD_SHORTCUTS = (*BACK, *PRESS_SPACE)
SHARE_KEYBOARD_AND_CLIPBOARD = (f"d:{TAB}", f"u:{TAB}", "s:150", *PRESS_SPACE, *BACK, *BACK, *PRESS_SPACE)
CANCEL = (f"d:{ESCAPE}", f"u:{ESCAPE}", "s:150")

def delivered(text):
    return [("sv-state", "recording"), ("sv-state", "transcribing"), ("sv-state", "cleaning"), ("sv-result", text),
            ("sv-state", "ready")]


DESKTOP_ENV = {}  # what cached.sh runs with


def bring_up():
    """The desktop up, its variables in this process's environment; exits 77
    with the reason when it cannot be had."""
    # Not the test desktop's display, bus and in-memory settings: the chroot's
    # session makes its own, and the shortcut stored in its dconf spares the
    # "Add Keyboard Shortcuts" dialog.
    env = {name: value for name, value in os.environ.items()
           if name not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GSETTINGS_BACKEND", "XDG_RUNTIME_DIR")}
    env["SORRELVANE_DESKTOPS_RUN"] = str(RUNTIME_BASE)
    if DESKTOP == "gnome":
        # The program must name itself to the portal: no test hook does it.
        env["PORTAL_TEST_APP_ID"] = ""
    DESKTOP_ENV.update(env)
    started = time.monotonic()
    up = subprocess.run([str(CACHED), DESKTOP, "up"], env=env, capture_output=True, text=True)
    if up.returncode != 0:
        print(up.stdout, up.stderr, file=sys.stderr)
        sys.exit(77 if up.returncode == 77 else 1)
    print(f"{DESKTOP} up in {time.monotonic() - started:.1f} s", file=sys.stderr)
    exports = (RUNTIME_BASE / f"{DESKTOP}.env").read_text().split("export ", 1)[1].split()
    os.environ.update(pair.split("=", 1) for pair in exports)
    os.environ["XDG_CURRENT_DESKTOP"] = "GNOME" if DESKTOP == "gnome" else "KDE"
    os.environ["KWIN_LOG"] = str(RUNTIME_BASE / f"{DESKTOP}.log")
    # The runtime folder is the one path the chroot and this machine share.
    os.environ["KWIN_SCRIPT_DIR"] = os.environ["XDG_RUNTIME_DIR"]


def take_down():
    subprocess.run([str(CACHED), DESKTOP, "down"], env=DESKTOP_ENV, capture_output=True)


def x11_clipboard():
    """The clipboard as XWayland's clients see it (mutter bridges it)."""
    return subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True,
                          timeout=10).stdout


def mutter_keys(*ops):
    """Keys through mutter's own remote-desktop API, which needs no dialog;
    one process holds a chord from its press to its release."""
    return subprocess.Popen(["/usr/bin/python3", str(TOOLS / "mutter_keys.py"), *ops], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def answer_dialog(keys):
    mutter_keys(f"d:{SHIFT}", f"u:{SHIFT}", "s:300", *keys).wait()


def chroot_gsettings(*arguments):
    """gsettings inside the chroot, on the desktop's own dconf (not the test
    desktop's in-memory settings)."""
    root = (RUNTIME_BASE / f"{DESKTOP}.root").read_text().strip()
    runtime = os.environ["XDG_RUNTIME_DIR"]
    subprocess.run(["chroot", root, "env", "-i", "PATH=/usr/bin:/bin", f"XDG_RUNTIME_DIR={runtime}", f"HOME={runtime}/home",
                    f"DBUS_SESSION_BUS_ADDRESS=unix:path={runtime}/bus", "gsettings", *arguments], check=True,
                   capture_output=True, timeout=30)


SHORTCUTS_PATH = ("org.gnome.settings-daemon.global-shortcuts.application:"
                  f"/org/gnome/settings-daemon/global-shortcuts/{APP_ID}/")


def forget_stored_shortcut():
    """As on a first run: GNOME knows no shortcut of ours and asks."""
    chroot_gsettings("set", "org.gnome.settings-daemon.global-shortcuts", "applications", "[]")
    chroot_gsettings("reset-recursively", SHORTCUTS_PATH)


def store_shortcut():
    """As run-gnome-headless.sh leaves it: Alt+Space bound without a dialog."""
    chroot_gsettings("set", "org.gnome.settings-daemon.global-shortcuts", "applications", f"['{APP_ID}']")
    chroot_gsettings("set", SHORTCUTS_PATH, "shortcuts",
                     "[('dictate', {'description': <'Dictate (hold while speaking)'>, 'shortcuts': <['<alt>space']>})]")


def without_levels(app):
    return "\n".join(line for line in app.errors().splitlines() if "sv-level" not in line)


def wayland_only():
    return {name: value for name, value in os.environ.items() if name != "DISPLAY"} | {"GDK_BACKEND": "wayland"}


class NewerDesktop(desk.SessionTest):
    sorrelvane = SORRELVANE
    prefix = f"sorrelvane-{DESKTOP}-"

    def start_with(self, cleanup_url, **settings):
        desk.save_tone(self.home, "email", **settings)
        desk.place_model(self.home / ".local/share/Sorrelvane", self.model)
        app = desk.Sorrelvane(self.sorrelvane, self.home, cleanup_url)
        self.addCleanup(app.close)
        self.assertTrue(app.wait_started(), app.errors())
        return app

    def dictate(self, app, mic, hold, release, while_pasting=None, expected=delivered(CLEAN)):
        pressed = desk.now_us()
        hold()
        self.assertTrue(app.wait_for('event sv-state "recording"', after=pressed), app.errors())
        self.assertTrue(desk.eventually(mic.recorder_running), "nobody records")
        mic.play(self.samples)
        release()
        if while_pasting:
            while_pasting()
        self.assertTrue(app.wait_for('event sv-state "ready"', after=pressed, timeout=RUN_SECONDS), app.errors())
        self.assertEqual(app.events(after=pressed), expected)

    def speech_seconds(self):
        return len(self.samples) / desk.BYTES_PER_SAMPLE / desk.SAMPLE_RATE

    def start_on_gnome(self, **settings):
        """The program on GNOME with the user's previous clipboard text set:
        the app, the microphone."""
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=PREVIOUS_CLIPBOARD, text=True, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(desk.eventually(lambda: x11_clipboard() == PREVIOUS_CLIPBOARD))
        cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(cleanup.close)
        mic = desk.PipeMicrophone()
        self.addCleanup(mic.close)
        app = self.start_with(cleanup.url, **settings)
        self.assertTrue(app.wait_for("backends: key global shortcuts portal, sorrelvane press/release, paste remote "
                                     "desktop portal with its clipboard, pill x11 window"), app.errors())
        return app, mic

    def wait_for_key_named(self, app):
        self.assertTrue(desk.eventually(lambda: ("sv-hotkey", "Alt+Space") in app.events()), without_levels(app))

    def focused_field(self):
        target = desk.TargetWindow(env=wayland_only())
        self.addCleanup(target.close)
        # GNOME gives the new window the keyboard with the seat's first key.
        mutter_keys(f"d:{SHIFT}", f"u:{SHIFT}").wait()
        self.assertTrue(target.wait_focused(), target.lines)
        time.sleep(0.5)
        return target

    def dictate_with_alt_space(self, app, mic, **expectations):
        holder = {}
        hold_ms = int((self.speech_seconds() + 1.5) * 1000)
        self.dictate(app, mic,
                     lambda: holder.setdefault("keys", mutter_keys(f"d:{ALT}", f"d:{SPACE}", f"s:{hold_ms}",
                                                                   f"u:{SPACE}", f"u:{ALT}")),
                     lambda: holder["keys"].wait(), **expectations)

    def answer_when_asked(self, app, asking, keys):
        self.assertTrue(desk.eventually(lambda: ("sv-dialog", asking) in app.events(), timeout=30),
                        without_levels(app))
        time.sleep(0.5)  # the dialog maps after the portal is asked
        answer_dialog(keys)

    def forget_shortcut_for_this_test(self):
        forget_stored_shortcut()
        self.addCleanup(store_shortcut)

    @unittest.skipUnless(DESKTOP == "gnome", "GNOME 48")
    def test_gnome_dictates_into_a_wayland_field_through_the_portals(self):
        # The leave as the user gave it: with the clipboard, the text set
        # through the Clipboard portal; without, through XWayland's.
        for token in (RD_TOKEN, RD_TOKEN_NO_CLIPBOARD):
            with self.subTest(token=token):
                self.home = pathlib.Path(tempfile.mkdtemp(prefix="home-", dir=self.work))
                app, mic = self.start_on_gnome(remote_desktop_token=token)
                # Nothing to install or bind, and the key in our own words.
                self.assertEqual(desk.reports(app.errors()), [])
                self.wait_for_key_named(app)
                target = self.focused_field()
                self.dictate_with_alt_space(app, mic)
                self.assertEqual(bool(app.wait_for("paste clipboard through xwayland", timeout=0)),
                                 token == RD_TOKEN_NO_CLIPBOARD)
                self.assertTrue(desk.eventually(lambda: target.text() == CLEAN), target.lines)
                self.assertTrue(desk.eventually(lambda: x11_clipboard() == PREVIOUS_CLIPBOARD), x11_clipboard())
                # The pill, an XWayland window, never took the focus from the field.
                self.assertEqual([line for _, line in target.lines if line == "ready"], ["ready"])
                # The desktop's leave is still kept for the next start (GNOME
                # hands the same token back).
                self.assertIn(f'"remote_desktop_token": "{token}"',
                              desk.settings_file(self.home).read_text().replace('":"', '": "'))
                self.assertEqual(desk.reports(app.errors()), [])
                # No dialog opened, and the pill said of none that it had.
                self.assertEqual([event for event in app.events() if event[0] == "sv-dialog"], [])
                app.close()
                target.close()

    @unittest.skipUnless(DESKTOP == "gnome", "GNOME 48")
    def test_gnome_first_run_explains_both_dialogs_while_they_are_open_then_dictates(self):
        self.forget_shortcut_for_this_test()
        app, mic = self.start_on_gnome()
        self.answer_when_asked(app, SHORTCUTS_NOTE, ADD_SHORTCUTS)
        self.wait_for_key_named(app)
        target = self.focused_field()
        # The paste asks; the pill says what while the dialog is open.
        working, done = delivered(CLEAN)[:3], delivered(CLEAN)[3:]
        self.dictate_with_alt_space(app, mic, while_pasting=lambda: self.answer_when_asked(
            app, REMOTE_NOTE, SHARE_KEYBOARD_AND_CLIPBOARD), expected=[*working, ("sv-dialog", REMOTE_NOTE), ("sv-dialog", None), *done])
        self.assertTrue(desk.eventually(lambda: target.text() == CLEAN), target.lines)
        self.assertTrue(desk.eventually(lambda: x11_clipboard() == PREVIOUS_CLIPBOARD), x11_clipboard())
        self.assertEqual(desk.reports(app.errors()), [])
        # GNOME's answer is kept: the next start asks nothing.
        self.assertTrue(desk.eventually(lambda: '"remote_desktop_token"' in desk.settings_file(self.home).read_text()))

    @unittest.skipUnless(DESKTOP == "gnome", "GNOME 48")
    def test_gnome_first_run_cancelled_says_what_to_do_and_goes_on(self):
        self.forget_shortcut_for_this_test()
        app, mic = self.start_on_gnome()
        self.answer_when_asked(app, SHORTCUTS_NOTE, CANCEL)
        self.assertTrue(desk.eventually(lambda: ("sv-note", SHORTCUTS_DECLINED_NOTE) in app.events()), app.events())
        self.assertEqual([line for line in desk.reports(app.errors()) if "hot key" in line],
                         ["sorrelvane: hot key: the desktop bound no key for dictation (its “Add Keyboard "
                          "Shortcuts” was cancelled); choose one in the tray's Hot Key menu, or start Sorrelvane "
                          "again, to be asked again"])
        # The key from a command still works; the paste's dialog cancelled
        # too leaves the text on the clipboard, nothing pasted.
        target = self.focused_field()
        verbs = desk.VerbKey(self.sorrelvane, env=app.environment(""))

        def release():
            time.sleep(self.speech_seconds() + 0.5)
            verbs.release_dictation_key()

        self.dictate(app, mic, verbs.press_dictation_key, release,
                     while_pasting=lambda: self.answer_when_asked(app, REMOTE_NOTE, CANCEL),
                     expected=[("sv-state", "recording"), ("sv-state", "transcribing"), ("sv-state", "cleaning"),
                               ("sv-dialog", REMOTE_NOTE), ("sv-dialog", None), ("sv-note", COPIED_NOTE),
                               ("sv-state", "ready")])
        paste_lines = [line for line in desk.reports(app.errors()) if "paste" in line]
        self.assertEqual(len(paste_lines), 1, paste_lines)
        self.assertIn("“Remote Desktop” dialog was cancelled", paste_lines[0])
        self.assertEqual(x11_clipboard(), CLEAN)
        self.assertEqual(target.text(), "")

    @unittest.skipUnless(DESKTOP == "kwin6", "Plasma 6.3")
    def test_plasma_6_dictates_into_a_wayland_field_through_the_portal(self):
        desk.set_wayland_clipboard(PREVIOUS_CLIPBOARD)
        cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(cleanup.close)
        mic = desk.PipeMicrophone()
        self.addCleanup(mic.close)
        app = self.start_with(cleanup.url)
        self.assertTrue(app.wait_for("backends: key global shortcuts portal, sorrelvane press/release, "
                                     "paste remote desktop portal, pill wayland layer shell"), app.errors())
        self.assertEqual(desk.reports(app.errors()), [])
        self.assertTrue(desk.eventually(lambda: ("sv-hotkey", "Alt+Space") in app.events()), app.events())

        keyboard = desk.PortalKeyboard()
        self.addCleanup(keyboard.close)
        target = desk.TargetWindow(env=wayland_only())
        self.addCleanup(target.close)
        self.assertTrue(target.wait_focused(), target.lines)
        time.sleep(0.5)

        def hold():
            keyboard.press_dictation_key()
            # KWin 6 lists its windows by windowList: the pill is an overlay
            # layer surface above the field, which keeps the focus.
            session = desk.eventually(lambda: (found := kwin.kwin_windows()) and kwin.shown_pill(found) and found)
            self.assertTrue(session, kwin.kwin_windows())
            self.assertEqual(kwin.focused_caption(session), "paste target")

        def release():
            time.sleep(self.speech_seconds() + 0.5)
            keyboard.release_dictation_key()

        self.dictate(app, mic, hold, release)
        self.assertTrue(desk.eventually(lambda: target.text() == CLEAN), target.lines)
        self.assertTrue(desk.eventually(lambda: desk.wayland_clipboard() == PREVIOUS_CLIPBOARD),
                        desk.wayland_clipboard())


if __name__ == "__main__":
    bring_up()
    try:
        result = unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2, exit=False).result
    finally:
        take_down()
    sys.exit(0 if result.wasSuccessful() else 1)
