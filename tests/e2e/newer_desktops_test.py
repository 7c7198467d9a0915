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
to the program through its settings; Plasma's remote desktop granted.
"""

import os
import pathlib
import subprocess
import sys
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
RUNTIME_BASE = pathlib.Path(f"/tmp/sorrelvane-desktops-{DESKTOP}")
# The token run-gnome-headless.sh stores in GNOME's permission store.
RD_TOKEN = "11111111-1111-1111-1111-111111111111"
CLEAN = "Hello world — this is a dictation test."
PREVIOUS_CLIPBOARD = "what the user had copied"
RUN_SECONDS = 120
SHIFT, ALT, SPACE = 42, 56, 57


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

    def dictate(self, app, mic, hold, release):
        pressed = desk.now_us()
        hold()
        self.assertTrue(app.wait_for('event sv-state "recording"', after=pressed), app.errors())
        self.assertTrue(desk.eventually(mic.recorder_running), "nobody records")
        mic.play(self.samples)
        release()
        self.assertTrue(app.wait_for('event sv-state "ready"', after=pressed, timeout=RUN_SECONDS), app.errors())
        self.assertEqual(app.events(after=pressed), delivered(CLEAN))

    def speech_seconds(self):
        return len(self.samples) / desk.BYTES_PER_SAMPLE / desk.SAMPLE_RATE

    @unittest.skipUnless(DESKTOP == "gnome", "GNOME 48")
    def test_gnome_dictates_into_a_wayland_field_through_the_portals(self):
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=PREVIOUS_CLIPBOARD, text=True, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(desk.eventually(lambda: x11_clipboard() == PREVIOUS_CLIPBOARD))
        cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(cleanup.close)
        mic = desk.PipeMicrophone()
        self.addCleanup(mic.close)
        app = self.start_with(cleanup.url, remote_desktop_token=RD_TOKEN)
        self.assertTrue(app.wait_for("backends: key global shortcuts portal, sorrelvane press/release, paste remote "
                                     "desktop portal with its clipboard, pill x11 window"), app.errors())
        # Nothing to install or bind, and the key in our own words.
        self.assertEqual(desk.reports(app.errors()), [])
        self.assertTrue(desk.eventually(lambda: ("sv-hotkey", "Alt+Space") in app.events()),
                        "\n".join(line for line in app.errors().splitlines() if "sv-level" not in line))

        target = desk.TargetWindow(env=wayland_only())
        self.addCleanup(target.close)
        # GNOME gives the new window the keyboard with the seat's first key.
        mutter_keys(f"d:{SHIFT}", f"u:{SHIFT}").wait()
        self.assertTrue(target.wait_focused(), target.lines)
        time.sleep(0.5)
        holder = {}
        hold_ms = int((self.speech_seconds() + 1.5) * 1000)
        self.dictate(app, mic,
                     lambda: holder.setdefault("keys", mutter_keys(f"d:{ALT}", f"d:{SPACE}", f"s:{hold_ms}",
                                                                   f"u:{SPACE}", f"u:{ALT}")),
                     lambda: holder["keys"].wait())
        self.assertTrue(desk.eventually(lambda: target.text() == CLEAN), target.lines)
        self.assertTrue(desk.eventually(lambda: x11_clipboard() == PREVIOUS_CLIPBOARD), x11_clipboard())
        # The pill, an XWayland window, never took the focus from the field.
        self.assertEqual([line for _, line in target.lines if line == "ready"], ["ready"])
        # The desktop's leave is still kept for the next start (GNOME hands
        # the same token back).
        self.assertIn(f'"remote_desktop_token": "{RD_TOKEN}"',
                      desk.settings_file(self.home).read_text().replace('":"', '": "'))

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
