#!/usr/bin/python3
"""The desktop portal's Settings interface and nothing else, as a desktop in
dark or light mode offers it.

    appearance_portal.py dark|light

Owns org.freedesktop.portal.Desktop on the session bus and answers ReadOne
and Read for org.freedesktop.appearance color-scheme (1 prefers dark, 2
prefers light). A line "dark" or "light" on stdin changes the scheme and
sends SettingChanged, as the desktop does when the user switches. Prints
"ready" once the name is owned. Runs until killed or stdin ends.
"""
import sys
import threading

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
SCHEMES = {"dark": 1, "light": 2}
scheme = [SCHEMES[sys.argv[1]]]
bus = []


def on_call(connection, sender, path, interface, method, params, invocation):
    space, key = params.unpack()
    if (space, key) != ("org.freedesktop.appearance", "color-scheme"):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
        return
    value = GLib.Variant("u", scheme[0])
    # Read wraps the value in one more variant than ReadOne.
    invocation.return_value(GLib.Variant("(v)", (value if method == "ReadOne" else GLib.Variant("v", value),)))


def on_bus(connection, name):
    bus.append(connection)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object(PATH, info, on_call, lambda *_: GLib.Variant("u", 2), None)


def change(name):
    scheme[0] = SCHEMES[name]
    bus[0].emit_signal(None, PATH, INTERFACE, "SettingChanged",
                       GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("u", scheme[0]))))
    print("changed", name, flush=True)


def read_commands(loop):
    for line in sys.stdin:
        if line.strip() in SCHEMES:
            GLib.idle_add(change, line.strip())
    GLib.idle_add(loop.quit)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda *_: print("ready", flush=True), lambda *_: print("lost", flush=True))
threading.Thread(target=read_commands, args=(loop,), daemon=True).start()
loop.run()
