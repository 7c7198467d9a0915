#!/usr/bin/python3
"""The tray icon in X11 trays: xfce4-panel, a host that draws the exported
menu (com.canonical.dbusmenu) itself, and trayer, an XEmbed tray alone with no
StatusNotifierWatcher, as i3bar and lxpanel are: a left click shows and hides
the pill, a right click opens the menu and its Quit quits.

    tray_panel_test.py SORRELVANE_BIN [unittest arguments]

Runs inside the plain test desktop (tests/harness/desktop.sh, no window
manager). The panel and its settings daemon (xfconfd) run with settings of
their own: one panel along the screen's bottom edge holding the
notification area alone; trayer along the bottom edge too. Clicks come from
xdotool.
"""

import os
import pathlib
import subprocess
import sys
import unittest

import numpy

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None
XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
WATCHER = pathlib.Path(__file__).resolve().parents[1] / "app/status_notifier_watcher.py"
PANEL_ROWS = 30
MENU_COLUMNS = 400
PANEL_SETTINGS = f"""<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=640;y=785"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="{PANEL_ROWS}"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def screen():
    """The X screen: rows × columns × RGB."""
    ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True, check=True, timeout=30).stdout
    magic, width, height, _, pixels = ppm.split(maxsplit=4)
    assert magic == b"P6", magic
    return numpy.frombuffer(pixels, numpy.uint8).reshape(int(height), int(width), 3)


def box_of(mask):
    rows, columns = numpy.nonzero(mask)
    return (int(columns.min()), int(rows.min()), int(columns.max()), int(rows.max())) if rows.size else None


def click(point, button):
    desk.run("xdotool", "mousemove", str(point[0]), str(point[1]), "click", str(button))


def pill_mapped():
    window = desk.pill_window_id()
    return window is not None and "IsViewable" in desk.run("xwininfo", "-id", window)


class Panel:
    def __init__(self, folder):
        settings = folder / "panel-config"
        channel = settings / "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"
        channel.parent.mkdir(parents=True)
        channel.write_text(PANEL_SETTINGS)
        env = dict(os.environ, XDG_CONFIG_HOME=str(settings))
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": env}
        self.processes = [subprocess.Popen([XFCONFD], **quiet)]
        self.processes.append(subprocess.Popen(["xfce4-panel", "--disable-wm-check"], **quiet))

    def icon(self):
        """The centre of the notification area's one icon: its ink is the dark part of the light panel's left end."""
        image = screen()
        box = box_of((image[-PANEL_ROWS:, :100] < 60).all(axis=2))
        return None if box is None else ((box[0] + box[2]) // 2, image.shape[0] - PANEL_ROWS + (box[1] + box[3]) // 2)

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            process.wait(timeout=10)


class Trayer:
    """trayer at the screen's bottom left, as wide as its icons."""

    def __init__(self):
        self.process = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "left", "--widthtype", "request",
                                         "--height", str(PANEL_ROWS), "--SetDockType", "false"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def icon(self):
        """The centre of trayer's bar, once it stands on the bottom edge
        holding an icon (empty, it is 2 pixels wide)."""
        bottom = int(desk.run("xdotool", "getdisplaygeometry").split()[1])
        found = subprocess.run(["xdotool", "search", "--pid", str(self.process.pid)], capture_output=True, text=True)
        for window in found.stdout.split():
            at = {key: int(value) for key, value in (line.split("=") for line in desk.run(
                "xdotool", "getwindowgeometry", "--shell", window).split())}
            if at["Y"] + at["HEIGHT"] == bottom and at["WIDTH"] > 2:
                return at["X"] + at["WIDTH"] // 2, at["Y"] + at["HEIGHT"] // 2
        return None

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def menu_opened_by_a_right_click(icon, drawn_below_rows):
    """The box of what a right click on `icon` brought up, bright and new,
    above the bottom rows and left of the pill."""
    before = screen()
    click(icon, 3)

    def menu():
        after = screen()[:-drawn_below_rows, :MENU_COLUMNS]
        return box_of((after != before[:-drawn_below_rows, :MENU_COLUMNS]).any(axis=2) & (after > 200).all(axis=2))
    return desk.eventually(menu)


class TrayOnX11(desk.SessionTest):
    sorrelvane = SORRELVANE
    prefix = "sorrelvane-panel-"

    def left_clicks_hide_and_show_the_pill(self, icon):
        self.assertTrue(desk.eventually(pill_mapped), "the pill never showed")
        for shown in (False, True):
            click(icon, 1)
            self.assertTrue(desk.eventually(lambda: pill_mapped() == shown), shown)

    def test_the_panel_draws_the_menu_and_its_quit_quits(self):
        panel = Panel(self.home)
        self.addCleanup(panel.close)
        app = self.start(desk.closed_port_url())
        watcher = desk.StatusNotifierWatcher()
        self.assertTrue(desk.eventually(lambda: any(item.endswith("/StatusNotifierItem") for item in watcher.items()),
                                        timeout=30))
        icon = desk.eventually(panel.icon, timeout=30)
        self.assertIsNotNone(icon, "no icon shows")

        self.left_clicks_hide_and_show_the_pill(icon)

        clicked = desk.now_us()
        # The menu opens above the icon, left of the pill (which the clicks
        # before have just shown again, and may still be drawing).
        box = menu_opened_by_a_right_click(icon, PANEL_ROWS)
        self.assertIsNotNone(box, "no menu shows")
        click(((box[0] + box[2]) // 2, box[3] - 12), 1)  # "Quit Sorrelvane", the last entry
        self.assertEqual(app.process.wait(timeout=30), 0)
        # The panel drew the menu from the exported one; the program drew none.
        self.assertIsNone(app.wait_for("tray menu shown", after=clicked, timeout=0.1))
        self.assertNotIn("Gtk-", app.errors())

    def test_an_xembed_tray_alone_shows_the_icon_and_our_menu(self):
        trayer = Trayer()
        self.addCleanup(trayer.close)
        app = self.start(desk.closed_port_url())
        self.assertTrue(app.wait_for("tray icon in an XEmbed tray", timeout=30), app.errors())
        icon = desk.eventually(trayer.icon, timeout=30)
        self.assertIsNotNone(icon, "no trayer window")

        self.left_clicks_hide_and_show_the_pill(icon)

        def our_menu():
            clicked = desk.now_us()
            box = menu_opened_by_a_right_click(icon, PANEL_ROWS)
            self.assertTrue(app.wait_for("tray menu shown", after=clicked), app.errors())
            self.assertIsNotNone(box, "no menu shows")
            return box
        box = our_menu()
        click(((box[0] + box[2]) // 2, box[1] + 12), 1)  # "Hide Pill", the first entry
        self.assertTrue(desk.eventually(lambda: not pill_mapped()), "the pill still shows")

        # A watcher that comes takes the item, and the icon leaves trayer;
        # once the watcher has gone, the icon is back.
        watcher = subprocess.Popen(["/usr/bin/python3", str(WATCHER)], stdout=subprocess.PIPE, text=True)
        self.assertEqual(watcher.stdout.readline(), "ready\n")
        try:
            self.assertTrue(desk.eventually(lambda: any(item.endswith("/StatusNotifierItem")
                                                        for item in desk.StatusNotifierWatcher().items())))
            self.assertTrue(desk.eventually(lambda: trayer.icon() is None), "the icon stays in trayer")
        finally:
            watcher.terminate()
            watcher.wait(timeout=10)
        self.assertEqual(desk.eventually(trayer.icon, timeout=30), icon)

        box = our_menu()
        click(((box[0] + box[2]) // 2, box[3] - 12), 1)  # "Quit Sorrelvane", the last entry
        self.assertEqual(app.process.wait(timeout=30), 0)
        self.assertNotIn("Gtk-", app.errors())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
