// The desktop's light or dark preference, for the web views. WebKitGTK's
// prefers-color-scheme follows GTK's dark variant (a "-dark" theme, or
// gtk-application-prefer-dark-theme); desktops that say it through the
// settings portal (org.freedesktop.appearance color-scheme) set neither.
#pragma once

#include <gio/gio.h>

namespace sorrelvane::gtk {

// Asks the settings portal for the colour scheme without waiting, and
// follows its changes: "prefer dark" (1) turns GTK's dark variant on, any
// other answer off. Without a portal, GTK's theme alone decides. UI thread.
void follow_portal_color_scheme(GDBusConnection* bus);

}  // namespace sorrelvane::gtk
