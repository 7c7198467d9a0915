#!/usr/bin/python3
# A window with one text field for the paste tests. Reports on stdout, one
# line each: "ready" when it has the keyboard focus, "paste" for every paste
# shortcut, "text:<content>" whenever the content changes, "escape" for every
# press of Escape that reaches it. With --refuse-paste the field takes no
# Ctrl+V, as a window that has no text field does.
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


window = Gtk.Window(title="paste target")
entry = Gtk.Entry()
window.add(entry)
entry.connect("paste-clipboard", lambda _: say("paste"))
entry.connect("changed", lambda field: say("text:" + field.get_text()))
window.connect("key-press-event", lambda _, event: event.keyval == Gdk.KEY_Escape and say("escape") or False)
if "--refuse-paste" in sys.argv:
    entry.connect("key-press-event", lambda _, event: event.keyval in (Gdk.KEY_v, Gdk.KEY_V)
                  and bool(event.state & Gdk.ModifierType.CONTROL_MASK))
# There is no window manager on the X11 test desktop: the window takes the
# focus itself. A Wayland compositor gives it (and asking again there only
# starts another activation, over and over).
if os.environ.get("GDK_BACKEND") != "wayland":
    window.connect("map-event", lambda w, _: w.present() or False)
window.connect("focus-in-event", lambda *_: say("ready") or False)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
