// The desktop's light or dark preference, for GTK and so for the pages: the
// web views answer the CSS prefers-color-scheme query from GTK's settings.
#pragma once

#include <gio/gio.h>

namespace sorrelvane::gtk {

// Follows the freedesktop appearance setting ("org.freedesktop.appearance"
// "color-scheme": 1 prefers dark, 2 prefers light, 0 no preference) that
// the desktop portal offers, now and on each change, through GTK's
// gtk-application-prefer-dark-theme. Without a preference, or without a
// portal, GTK's own theme decides (a "-dark" theme, GTK_THEME=…:dark).
// UI thread, after gtk_init; the bus may be null.
void follow_desktop_color_scheme(GDBusConnection* bus);

}  // namespace sorrelvane::gtk
