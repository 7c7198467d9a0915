#!/usr/bin/python3
"""A desktop portal that answers only the appearance settings, as a desktop
in its dark style does: org.freedesktop.appearance color-scheme 1 (prefer
dark). Prints "ready" once it owns the portal's name; ends when killed.

    settings_portal.py [SCHEME]
"""

import sys

from gi.repository import Gio, GLib

SCHEME = int(sys.argv[1]) if len(sys.argv) > 1 else 1
INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
  </interface>
</node>
"""


def on_call(_bus, _sender, _path, _interface, method, parameters, invocation):
    if method == "Read" and tuple(parameters.unpack()) == ("org.freedesktop.appearance", "color-scheme"):
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", SCHEME)),)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")


def on_bus(bus, _name):
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object("/org/freedesktop/portal/desktop", node.interfaces[0], on_call, None, None)


def on_name(_bus, _name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda *_: sys.exit(1))
GLib.MainLoop().run()
