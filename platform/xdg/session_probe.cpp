// The session probe: a short-lived connection to each display server named in
// the environment. The Wayland one lists the compositor's globals, which is
// how a client learns what the compositor lets it do; on Wayland the desktop
// portal's interfaces tell what the desktop does in the compositor's place.
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <wayland-client.h>

#include <cstdlib>
#include <string>

#include "platform/session.h"

namespace sorrelvane::platform {
namespace {

bool x11_answers() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
}
void on_global_remove(void*, wl_registry*, uint32_t) {}

// Only WAYLAND_DISPLAY counts: libwayland would otherwise try "wayland-0"
// and find a compositor this session does not belong to.
bool list_wayland_globals(std::vector<std::string>& globals) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return false;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return false;
  static const wl_registry_listener LISTENER{on_global, on_global_remove};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &LISTENER, &globals);
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return answered;
}

// The portal answers with each interface's version; a portal without the
// interface, or no portal at all, answers with an error.
bool portal_answers(GDBusConnection* bus, const char* interface) {
  constexpr int PORTAL_START_TIMEOUT_MS = 10000;  // started on demand, on a busy machine
  const std::string name = std::string("org.freedesktop.portal.") + interface;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", name.c_str(), "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      PORTAL_START_TIMEOUT_MS, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

std::vector<std::string> list_portals() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return {};
  std::vector<std::string> portals;
  for (const char* interface : {"GlobalShortcuts", "RemoteDesktop", "Clipboard"})
    if (portal_answers(bus, interface)) portals.emplace_back(interface);
  g_object_unref(bus);
  return portals;
}

// "ubuntu:GNOME" names two.
std::vector<std::string> current_desktops() {
  std::vector<std::string> desktops;
  const char* named = g_getenv("XDG_CURRENT_DESKTOP");
  if (!named) return desktops;
  gchar** parts = g_strsplit(named, ":", -1);
  for (gchar** part = parts; *part; ++part)
    if (**part) desktops.emplace_back(*part);
  g_strfreev(parts);
  return desktops;
}

}  // namespace

SessionOffers probe_session() {
  SessionOffers offers;
  offers.x11 = x11_answers();
  offers.wayland = list_wayland_globals(offers.wayland_globals);
  if (offers.wayland) offers.portals = list_portals();
  offers.desktops = current_desktops();
  return offers;
}

}  // namespace sorrelvane::platform
