/*
 * Carries the settings portal's colour scheme into GTK's default settings. One asynchronous Read
 * brings the starting value and a signal subscription the later ones; both arrive through the main
 * loop and end in use_scheme, which strips the variant wrapping and writes the setting. No state
 * is kept here between calls.
 */
#include "platform/gtk/color_scheme.h"

#include <gtk/gtk.h>

namespace sorrelvane::gtk {
namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS = "org.freedesktop.portal.Settings";
constexpr const char* NAMESPACE = "org.freedesktop.appearance";
constexpr const char* KEY = "color-scheme";
constexpr guint32 PREFER_DARK = 1;

// The portal's Read wraps the value in one variant more than its
// SettingChanged signal does.
void use_scheme(GVariant* value) {
  // Takes a reference of its own, so that the loop can drop each layer alike while the callers
  // still release theirs. A Read answering <<uint32 1>> arrives as <uint32 1> and is unwrapped
  // once; the signal's value, already a plain uint32, not at all.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 g_variant_get_uint32(inner) == PREFER_DARK, nullptr);
  g_variant_unref(inner);
}

void on_read(GObject* bus, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!reply) return;  // no portal, or none with the key: the theme decides
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  use_scheme(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer) {
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  // The subscription filters on no namespace, so changes of unrelated settings arrive too and are
  // dropped here.
  if (g_str_equal(name_space, NAMESPACE) && g_str_equal(key, KEY)) use_scheme(value);
  g_variant_unref(value);
}

}  // namespace

void follow_portal_color_scheme(GDBusConnection* bus) {
  if (!bus) return;
  // Subscribed before the Read goes out, so that a change made while the reply is pending is not
  // missed.
  g_dbus_connection_signal_subscribe(bus, PORTAL, SETTINGS, "SettingChanged", PORTAL_PATH, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  // A portal that is not running is not started for this: the theme decides.
  g_dbus_connection_call(bus, PORTAL, PORTAL_PATH, SETTINGS, "Read", g_variant_new("(ss)", NAMESPACE, KEY),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_read, nullptr);
}

}  // namespace sorrelvane::gtk
