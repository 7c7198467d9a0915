#!/usr/bin/python3
# A terminal window for the paste tests, titled "terminal target": a GTK VTE
# terminal (the widget of GNOME Terminal, Tilix, Terminator and others)
# running the command line it is given. Like those, it pastes the clipboard on
# Ctrl+Shift+V (the widget leaves the keys to its application). Its WM_CLASS
# instance is "sorrelvane-terminal".
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import Gdk, GLib, Gtk, Vte  # noqa: E402

PASTE_MODIFIERS = Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK


def on_key(widget, event):
    if event.state & PASTE_MODIFIERS == PASTE_MODIFIERS and Gdk.keyval_to_lower(event.keyval) == Gdk.KEY_v:
        widget.paste_clipboard()
        return True
    return False


GLib.set_prgname("sorrelvane-terminal")
window = Gtk.Window(title="terminal target")
terminal = Vte.Terminal()
window.add(terminal)
terminal.connect("key-press-event", on_key)
terminal.spawn_async(Vte.PtyFlags.DEFAULT, None, sys.argv[1:], None, GLib.SpawnFlags.DEFAULT, None, None, -1, None,
                     None)
window.connect("map-event", lambda w, _: w.present() or False)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
