#include "platform/gtk/color_scheme.h"

#include <gtk/gtk.h>

#include <cstring>

#include "common/trace.h"

namespace sorrelvane::gtk {
namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME = "color-scheme";
constexpr guint32 PREFERS_DARK = 1;
constexpr guint32 PREFERS_LIGHT = 2;
constexpr int READ_TIMEOUT_MS = 5000;

// What GTK's settings said before the desktop's preference was applied:
// "no preference" goes back to it.
gboolean theme_default = FALSE;

void apply(guint32 scheme) {
  const gboolean dark = scheme == PREFERS_DARK ? TRUE : scheme == PREFERS_LIGHT ? FALSE : theme_default;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  trace(dark ? "color scheme dark" : "color scheme light");
}

// ReadOne answers "(v)" holding the value; the older Read one more variant
// around it.
void apply_value(GVariant* value) {
  GVariant* inner = value;
  while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    if (inner != value) g_variant_unref(inner);
    inner = next;
  }
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) apply(g_variant_get_uint32(inner));
  if (inner && inner != value) g_variant_unref(inner);
}

void on_read(GObject* bus, GAsyncResult* result, gpointer older_method) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    // A portal older than ReadOne (version 2) still has Read.
    const bool unknown = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (unknown && !older_method)
      g_dbus_connection_call(G_DBUS_CONNECTION(bus), PORTAL, PORTAL_PATH, SETTINGS, "Read",
                             g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME), G_VARIANT_TYPE("(v)"),
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, READ_TIMEOUT_MS, nullptr, on_read,
                             GINT_TO_POINTER(1));
    return;
  }
  GVariant* value = g_variant_get_child_value(reply, 0);
  apply_value(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char *space = nullptr, *key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::strcmp(space, APPEARANCE) == 0 && std::strcmp(key, COLOR_SCHEME) == 0) apply_value(value);
  g_variant_unref(value);
}

}  // namespace

// The portal is asked only when it runs: a desktop with a colour-scheme
// setting starts its portal with the session, and starting one (with its
// desktop's back-ends) at every start of a session without one would cost
// more than the setting is worth. The signal is watched all the same, so a
// portal that starts later is followed from its first change.
void follow_desktop_color_scheme(GDBusConnection* bus) {
  if (!bus) return;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &theme_default, nullptr);
  g_dbus_connection_signal_subscribe(bus, PORTAL, SETTINGS, "SettingChanged", PORTAL_PATH, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  g_dbus_connection_call(bus, PORTAL, PORTAL_PATH, SETTINGS, "ReadOne", g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, READ_TIMEOUT_MS, nullptr, on_read,
                         nullptr);
}

}  // namespace sorrelvane::gtk
