#!/usr/bin/python3
"""Sorrelvane in a Wayland session: the backends chosen from what the
compositor offers, and whole dictations into a native Wayland window.

    wayland_session_test.py SORRELVANE_BIN WAYLAND_CLICK_BIN WAYLAND_KEYS_BIN [unittest arguments]

Runs inside the sway test desktop (tests/harness/desktop.sh --sway): headless
sway is the compositor, Xvfb stands for XWayland; left out of a client's
environment (no DISPLAY), the session has no XWayland. Alt+Space is held on a
virtual keyboard (wtype); sway's `bindsym` lines as docs/desktops.md gives
them (the guide the README sends sway users to) turn its edges into
`sorrelvane press` and `sorrelvane release`, or the bus calls themselves.
sway runs as another user, whom Sorrelvane's bus interface rightly refuses,
so each binding writes its command, verbatim, into a pipe and this process
runs it as the user, through the shell, with `sorrelvane` on its PATH. WAYLAND_CLICK_BIN
clicks through a virtual pointer, the only pointer of the seat; WAYLAND_KEYS_BIN is
a keyboard with a steady keymap that stays on the seat, as a user's does.
"""

import base64
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import numpy

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None
WAYLAND_CLICK = sys.argv[2] if len(sys.argv) > 2 else None
WAYLAND_KEYS = sys.argv[3] if len(sys.argv) > 3 else None

CLEAN = "Hello world — this is a dictation test."
PREVIOUS_CLIPBOARD = "what the user had copied"
RUN_SECONDS = 120
DESKTOPS_GUIDE = pathlib.Path(__file__).resolve().parents[2] / "docs/desktops.md"
COMPOSITOR_KEY = "your compositor's key"
BIND_NOTE = "On Wayland, bind `sorrelvane press` and `sorrelvane release` to a key in your compositor."
LAYER_PILL = "pill wayland layer shell"
PILL_BOTTOM_MARGIN = 64
# The tone button's centre from the pill window's left and bottom edges.
TONE_BUTTON = (315, -38)
# Rows at the output's bottom that hold the bar, when one shows.
BAR_ROOM = 30


def state(text):
    return ("sv-state", text)


def delivered(text):
    return [state("recording"), state("transcribing"), state("cleaning"), ("sv-result", text), state("ready")]



def without_xwayland():
    return {name: value for name, value in os.environ.items() if name != "DISPLAY"}


def screen():
    """sway's output as grim captures it, layer surfaces included: rows × columns × RGB."""
    ppm = subprocess.run(["grim", "-t", "ppm", "-"], capture_output=True, check=True, timeout=30).stdout
    magic, width, height, _, pixels = ppm.split(maxsplit=4)
    assert magic == b"P6", magic
    return numpy.frombuffer(pixels, numpy.uint8).reshape(int(height), int(width), 3)


def pill_box(image, from_column=0, clear=10):
    """(left, top, right, bottom), edges inclusive, of what stands out in the
    output's lower half, from `from_column` on, from the plain window behind
    the pill: each row is held against its own colour `clear` pixels in from
    the left, inside sway's border. None when nothing does."""
    half, first = image.shape[0] // 2, max(clear, from_column)
    lower = image[half:, :-clear]
    stands_out = (lower != lower[:, clear:clear + 1]).any(axis=2)
    rows, columns = numpy.nonzero(stands_out[:, first:])
    if rows.size == 0:
        return None
    return first + int(columns.min()), half + int(rows.min()), first + int(columns.max()), half + int(rows.max())


def sway_binding_forms():
    """The guide's sway blocks that bind the dictation key: each a list of
    (bindsym options and keys, command), exactly as written there."""
    sway_part = DESKTOPS_GUIDE.read_text().split("- sway", 1)[1].split("\n- ", 1)[0]
    forms = []
    for block in re.findall(r"```\n(.*?)```", sway_part, re.S):
        lines = [re.fullmatch(r"\s*bindsym (.*?) exec (.*)", line) for line in block.splitlines() if line.strip()]
        forms.append([(line.group(1), line.group(2)) for line in lines])
    return forms


def bright_box(image, region):
    """(left, top, right, bottom) of the bright pixels (a menu, the tray
    icon's wave) inside region (left, top, right, bottom); None when none."""
    left, top, right, bottom = region
    rows, columns = numpy.nonzero((image[top:bottom, left:right] > 200).all(axis=2))
    if rows.size == 0:
        return None
    return left + int(columns.min()), top + int(rows.min()), left + int(columns.max()), top + int(rows.max())


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def paste_target(test):
    """A native Wayland text field, focused by sway."""
    target = desk.TargetWindow(env=dict(without_xwayland(), GDK_BACKEND="wayland"))
    test.addCleanup(target.close)
    test.assertTrue(desk.eventually(lambda: desk.sway_focused_title() == "paste target", timeout=30))
    return target


def keys_down_to(label):
    """How many Down keys reach the tray menu's top-level entry `label` from
    a menu just opened: the entries a key can stop at, up to it."""
    selectable = [item[1].get("label") for item in desk.TrayMenu().layout()
                  if item[1].get("type") != "separator" and item[1].get("enabled", True)
                  and item[1].get("visible", True)]
    return selectable.index(label) + 1


class Bar:
    """A bar at the output's bottom edge with a tray, run as this user on
    this bus: swaybar (the test desktop's bar "tray" shown; it asks the item
    to show its menu) or waybar (which draws the exported menu itself). Each
    is its own StatusNotifierWatcher."""

    WAYBAR_CONFIG = '{"layer": "top", "position": "bottom", "height": %d, "modules-right": ["tray"]}' % BAR_ROOM

    def __init__(self, name, folder):
        if name == "swaybar":
            desk.run("swaymsg", "bar tray mode dock")
            argv = ["swaybar", "-b", "tray"]
        else:
            (folder / "waybar.json").write_text(self.WAYBAR_CONFIG)
            (folder / "waybar.css").write_text("window#waybar { background: #000000; }")
            argv = ["waybar", "-c", str(folder / "waybar.json"), "-s", str(folder / "waybar.css")]
        self.name = name
        self.process = subprocess.Popen(argv, env=without_xwayland(), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def items(self):
        try:
            return desk.StatusNotifierWatcher().items()
        except Exception:  # noqa: BLE001 - no watcher yet
            return []

    def icon(self):
        """The centre of the tray's one icon: its wave is the bright part of the bar's right end."""
        image = screen()
        height, width, _ = image.shape
        box = bright_box(image, (width - 100, height - BAR_ROOM, width, height))
        return centre(box) if box else None

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        if self.name == "swaybar":
            desk.run("swaymsg", "bar tray mode invisible")


class SeatKeyboard:
    """A keyboard on sway's seat from start to close (wayland_keys), its
    keys pressed by xkb name."""

    def __init__(self):
        self.process = subprocess.Popen([WAYLAND_KEYS], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=without_xwayland())
        assert self.process.stdout.readline() == "ok\n", "no keyboard on the seat"

    def press(self, *names):
        for name in names:
            self.process.stdin.write(name + "\n")
            self.process.stdin.flush()
            answer = self.process.stdout.readline()
            assert answer == "ok\n", answer

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


class SwayBoundKey:
    """The guide's bindings of one form, relayed through a pipe: the
    commands it gives, run by the user."""

    def __init__(self, bindings):
        # sway's user must reach the pipe: a folder of its own, open to all.
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="sorrelvane-verbs-"))
        self.folder.chmod(0o755)
        self.pipe = self.folder / "verbs"
        os.mkfifo(self.pipe)
        self.pipe.chmod(0o666)
        # The program as a user's PATH finds it once installed.
        (self.folder / "bin").mkdir()
        (self.folder / "bin/sorrelvane").symlink_to(os.path.abspath(SORRELVANE))
        self.commands = []  # (command, exit status, standard error)
        threading.Thread(target=self._relay, daemon=True).start()
        self.keys = []
        for keys, command in bindings:
            # Base64 passes through sway's own quoting untouched.
            encoded = base64.b64encode(command.encode()).decode()
            desk.run("swaymsg", f"bindsym {keys} exec echo {encoded} > {self.pipe}")
            self.keys.append(" ".join(word for word in keys.split() if word != "--no-repeat"))

    def _relay(self):
        env = dict(os.environ, PATH=f"{self.folder / 'bin'}:{os.environ['PATH']}")
        while True:
            with open(self.pipe) as lines:
                for line in lines:
                    command = base64.b64decode(line.strip()).decode()
                    done = subprocess.run(command, shell=True, env=env, capture_output=True, text=True, timeout=30)
                    self.commands.append((command, done.returncode, done.stderr))

    def close(self):
        for keys in self.keys:
            subprocess.run(["swaymsg", f"unbindsym {keys}"], capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)

    @staticmethod
    def hold(seconds):
        """Holds Alt+Space for `seconds` on a fresh virtual keyboard, whose
        first events sway may drop while it settles."""
        return subprocess.Popen(["wtype", "-s", "300", "-M", "alt", "-P", "space", "-s", str(int(seconds * 1000)),
                                 "-p", "space", "-m", "alt"])


class WaylandSession(desk.SessionTest):
    sorrelvane = SORRELVANE
    prefix = "sorrelvane-wayland-"

    def paste_target(self):
        return paste_target(self)

    def dictate(self, app, mic, target, run, press, release):
        """Dictation number `run` from `press` to `release`: the text pasted
        once more into the focused field, the clipboard put back, the focus
        left where it was."""
        pressed = desk.now_us()
        press()
        self.assertTrue(app.wait_for('event sv-state "recording"', after=pressed), app.errors())
        self.assertTrue(desk.eventually(mic.recorder_running), "nobody records")
        mic.play(self.samples)
        self.assertEqual(desk.sway_focused_title(), "paste target")
        release()
        self.assertTrue(app.wait_for('event sv-state "ready"', after=pressed, timeout=RUN_SECONDS), app.errors())
        # The first press through a command also renames the key on the pill.
        key_named = ("sv-key-owner", "sv-hotkey")
        self.assertEqual([event for event in app.events(after=pressed) if event[0] not in key_named],
                         delivered(CLEAN))
        self.assertTrue(desk.eventually(lambda: target.text() == " ".join([CLEAN] * run)), target.lines)
        self.assertTrue(desk.eventually(lambda: desk.wayland_clipboard() == PREVIOUS_CLIPBOARD), desk.wayland_clipboard())
        self.assertEqual([line for at, line in target.lines if line == "paste" and at >= pressed], ["paste"])
        self.assertEqual(desk.sway_focused_title(), "paste target")

    def test_each_binding_the_guide_gives_for_sway_dictates_into_a_wayland_field(self):
        forms = sway_binding_forms()
        self.assertEqual([[command.split()[0] for _, command in form] for form in forms],
                         [["sorrelvane"] * 3, ["dbus-send"] * 2], forms)
        desk.set_wayland_clipboard(PREVIOUS_CLIPBOARD)
        cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(cleanup.close)
        mic = desk.PipeMicrophone()
        self.addCleanup(mic.close)
        app = self.start(cleanup.url)
        self.assertTrue(app.wait_for("backends: key x11 hot key (X11 windows), sorrelvane press/release, "
                                     f"paste wayland virtual keyboard, {LAYER_PILL}"), app.errors())
        self.assertIn(f"\nsorrelvane: {BIND_NOTE}\n", app.errors())
        self.assertTrue(desk.eventually(lambda: ("sv-note", BIND_NOTE) in app.events()), app.errors())
        # Alt+Space is grabbed for X11 windows only: the pill names no key.
        self.assertIn(("sv-key-owner", "compositor"), app.events())
        self.assertNotIn(("sv-hotkey", "Alt+Space"), app.events())

        target = self.paste_target()
        seconds = len(self.samples) / desk.BYTES_PER_SAMPLE / desk.SAMPLE_RATE
        for run, form in enumerate(forms, start=1):
            with self.subTest(form=form[0][1]):
                key = SwayBoundKey(form)
                holding = []
                try:
                    self.dictate(app, mic, target, run, press=lambda: holding.append(key.hold(seconds + 2.0)),
                                 release=lambda: holding.pop().wait(timeout=60))
                finally:
                    key.close()
                self.assertEqual(key.commands, [(command, 0, "") for _, command in form[:2]])
        self.assertEqual(len(cleanup.requests), len(forms))
        # The first press through a command showed a binding exists.
        self.assertIn(("sv-hotkey", COMPOSITOR_KEY), app.events())

        # Remembered: the next start names that key and no longer advises binding one.
        app.close()
        again = desk.Sorrelvane(SORRELVANE, self.home, cleanup.url)
        self.addCleanup(again.close)
        self.assertTrue(again.wait_started(), again.errors())
        self.assertTrue(again.wait_for(f'reply get_hotkey "{COMPOSITOR_KEY}"'), again.errors())
        self.assertNotIn(BIND_NOTE, again.errors())
        self.assertNotIn("sv-note", [event for event, _ in again.events()])

    def test_pastes_with_layouts_whose_first_group_has_no_latin_v(self):
        # (XKB layout, variant): the user's, in sway and in Sorrelvane's environment alike.
        layouts = [("ru", ""), ("ru,us", ""), ("us,ru", ""), ("de", ""), ("fr", ""), ("us", "dvorak")]
        self.addCleanup(desk.run, "swaymsg", "input type:keyboard xkb_layout us")
        self.addCleanup(desk.run, "swaymsg", "input type:keyboard xkb_variant ''")
        cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(cleanup.close)
        mic = desk.PipeMicrophone()
        self.addCleanup(mic.close)
        for layout, variant in layouts:
            with self.subTest(layout=layout, variant=variant):
                self.setUp()  # a home of its own
                desk.run("swaymsg", f'input type:keyboard xkb_layout "{layout}"')
                desk.run("swaymsg", f'input type:keyboard xkb_variant "{variant}"')
                desk.set_wayland_clipboard(PREVIOUS_CLIPBOARD)
                target = self.paste_target()
                app = self.start(cleanup.url, {"DISPLAY": None, "XKB_DEFAULT_LAYOUT": layout,
                                               "XKB_DEFAULT_VARIANT": variant})
                key = desk.VerbKey(SORRELVANE, env=without_xwayland())
                try:
                    self.dictate(app, mic, target, 1, press=key.press_dictation_key, release=key.release_dictation_key)
                finally:
                    app.close()
                    target.close()

    def test_gtk_sent_to_x11_shows_the_pill_there(self):
        app = self.start(desk.closed_port_url(), {"GDK_BACKEND": "x11"})
        self.assertTrue(app.wait_for("backends: key x11 hot key (X11 windows), sorrelvane press/release, "
                                     "paste wayland virtual keyboard, pill x11 window"), app.errors())

    def test_without_xwayland_the_pill_is_an_overlay_that_leaves_the_focus_alone(self):
        desk.set_wayland_clipboard(PREVIOUS_CLIPBOARD)
        cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(cleanup.close)
        mic = desk.PipeMicrophone()
        self.addCleanup(mic.close)
        target = self.paste_target()

        app = self.start(cleanup.url, {"DISPLAY": None})
        self.assertTrue(app.wait_for(f"backends: key sorrelvane press/release, paste wayland virtual keyboard, "
                                     f"{LAYER_PILL}"), app.errors())
        self.assertIn(f"\nsorrelvane: {BIND_NOTE}\n", app.errors())
        # Not a window of sway's tree but shown above the field, centred, its
        # bottom edge the margin above the output's.
        self.assertEqual([node for node in desk.sway_nodes() if node.get("name") == "Sorrelvane"], [])
        height, width, _ = screen().shape
        box = desk.eventually(lambda: pill_box(screen()), timeout=30)
        self.assertIsNotNone(box, "the pill never showed")
        left, top, right, bottom = box
        self.assertLessEqual(abs((left + right) - (width - 1)), 2, box)
        self.assertEqual(bottom, height - PILL_BOTTOM_MARGIN - 1, box)
        self.assertEqual(desk.sway_focused_title(), "paste target")

        key = desk.VerbKey(SORRELVANE, env=without_xwayland())
        for run in (1, 2):
            self.dictate(app, mic, target, run, press=key.press_dictation_key, release=key.release_dictation_key)
        self.assertEqual(len(cleanup.requests), 2)

        # The tray copies a result onto the clipboard the paste goes through.
        tray = desk.TrayMenu()
        tray.click(tray.find("Recent")[2][0][0])
        self.assertTrue(desk.eventually(lambda: desk.wayland_clipboard() == CLEAN), desk.wayland_clipboard())

        # The tone list borrows the keys while it is open, and gives them back.
        desk.run(WAYLAND_CLICK, str(left + TONE_BUTTON[0]), str(bottom + TONE_BUTTON[1]), str(width), str(height))
        self.assertTrue(desk.eventually(lambda: desk.sway_focused_title() is None), desk.sway_focused_title())
        # The window grows upwards for the list; its bottom edge stays. (The
        # field's text, now in the lower half too, ends left of the middle.)
        grown = lambda: pill_box(screen(), from_column=width // 2)  # noqa: E731
        self.assertTrue(desk.eventually(lambda: (box := grown()) and box[1] < top and box[3] == bottom), grown())
        desk.run("wtype", "-s", "300", "-k", "Escape")
        self.assertTrue(desk.eventually(lambda: desk.sway_focused_title() == "paste target"), desk.sway_focused_title())
        desk.run("wtype", "-s", "300", "ok")
        self.assertTrue(desk.eventually(lambda: target.text() == CLEAN + " " + CLEAN + "ok"), target.lines)


class WaylandTray(desk.SessionTest):
    sorrelvane = SORRELVANE
    prefix = "sorrelvane-wayland-tray-"

    def click(self, point, button=()):
        height, width, _ = screen().shape
        desk.run(WAYLAND_CLICK, str(point[0]), str(point[1]), str(width), str(height), *button)

    def open_menu_and_quit(self, app, point, drawn_by_us=True):
        """A right click at `point` opens the menu (drawn by the program, or
        by the host from the exported one); its last entry, "Quit
        Sorrelvane", clicked where it shows, ends the program."""
        before = screen()
        clicked = desk.now_us()
        self.click(point, ["right"])
        if drawn_by_us:
            self.assertTrue(app.wait_for("tray menu shown", after=clicked), app.errors())

        def menu():
            after = screen()
            rows, columns = numpy.nonzero((after != before).any(axis=2) & (after > 200).all(axis=2))
            return (int(columns.min()), int(rows.min()), int(columns.max()), int(rows.max())) if rows.size else None
        box = desk.eventually(menu)
        self.assertIsNotNone(box, "no menu shows")
        self.click(((box[0] + box[2]) // 2, box[3] - 12))
        self.assertEqual(app.process.wait(timeout=30), 0)
        self.assertNotIn("Gtk-", app.errors())

    def a_bar_opens_the_menu_with_a_right_click_and_quit_quits(self, name):
        # The bar starts after the program, as after a login or a bar's
        # restart: the icon registers once a watcher is there.
        app = self.start(desk.closed_port_url(), {"DISPLAY": None})
        bar = Bar(name, self.home)
        self.addCleanup(bar.close)
        self.assertTrue(desk.eventually(lambda: any(item.endswith("/StatusNotifierItem") for item in bar.items())),
                        bar.items())
        icon = desk.eventually(bar.icon, timeout=30)
        self.assertIsNotNone(icon, "no icon shows")

        # A left click hides and shows the pill (above the bar).
        for shown in (False, True):
            self.click(icon)
            self.assertTrue(desk.eventually(lambda: (pill_box(screen()[:-BAR_ROOM]) is not None) == shown), shown)
        self.open_menu_and_quit(app, icon, drawn_by_us=name == "swaybar")

    def test_swaybar_which_asks_the_item_for_its_menu(self):
        self.a_bar_opens_the_menu_with_a_right_click_and_quit_quits("swaybar")

    def test_swaybar_menu_takes_keys_and_gives_the_focus_back_as_it_closes(self):
        keyboard = SeatKeyboard()
        self.addCleanup(keyboard.close)
        app = self.start(desk.closed_port_url(), {"DISPLAY": None})
        bar = Bar("swaybar", self.home)
        self.addCleanup(bar.close)
        # The icon found before the field opens, whose white might pass for it.
        icon = desk.eventually(bar.icon, timeout=30)
        self.assertIsNotNone(icon, "no icon shows")
        target = paste_target(self)
        # The pill, centred above the bar, right of the field's short text.
        pill_shows = lambda: pill_box(screen()[:-BAR_ROOM], from_column=screen().shape[1] // 2) is not None  # noqa: E731
        self.assertTrue(desk.eventually(pill_shows), "the pill never showed")

        def menu_after(*key_names):
            """Opens the menu with a right click, with the keys while it is
            open, then presses `key_names`; the menu has closed, and the
            field has the focus again."""
            clicked = desk.now_us()
            self.click(icon, ["right"])
            self.assertTrue(app.wait_for("tray menu shown", after=clicked), app.errors())
            self.assertTrue(desk.eventually(lambda: desk.sway_focused_title() is None), desk.sway_focused_title())
            keyboard.press(*key_names)
            self.assertTrue(app.wait_for("tray menu closed", after=clicked), app.errors())
            self.assertTrue(desk.eventually(lambda: desk.sway_focused_title() == "paste target"),
                            desk.sway_focused_title())

        # Escape closes it, changing nothing; the keys go to the field again.
        menu_after("Escape")
        self.assertTrue(pill_shows(), "Escape chose something")
        keyboard.press("o", "k")
        self.assertTrue(desk.eventually(lambda: target.text() == "ok"), target.lines)
        # Down to "Hide Pill", then Enter, does what a click on it does.
        menu_after(*["Down"] * keys_down_to("Hide Pill"), "Return")
        self.assertTrue(desk.eventually(lambda: not pill_shows()), "the pill still shows")
        self.assertEqual(target.text(), "ok")
        self.assertNotIn("Gtk-", app.errors())

    def test_waybar_which_draws_the_exported_menu(self):
        self.a_bar_opens_the_menu_with_a_right_click_and_quit_quits("waybar")

    def test_with_no_tray_host_the_pill_opens_the_menu_and_gtk_says_nothing(self):
        app = self.start(desk.closed_port_url(), {"DISPLAY": None})
        box = desk.eventually(lambda: pill_box(screen()), timeout=30)
        self.assertIsNotNone(box, "the pill never showed")
        # The menu follows the state: the pill's entry says "Show Pill" once
        # it is hidden, a rebuild of the menu no host is there to show.
        tray = desk.TrayMenu()
        tray.click(tray.find("Hide Pill")[0])
        self.assertTrue(desk.eventually(lambda: pill_box(screen()) is None))
        tray.click(tray.find("Show Pill")[0])
        box = desk.eventually(lambda: pill_box(screen()), timeout=30)
        self.assertIsNotNone(box, "the pill never came back")

        self.open_menu_and_quit(app, centre(box))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
