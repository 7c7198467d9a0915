// The session probe: a short-lived connection to each display server named in
// the environment. The Wayland one lists the compositor's globals, which is
// how a client learns what the compositor lets it do.
#include <X11/Xlib.h>
#include <wayland-client.h>

#include <cstdlib>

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

}  // namespace

SessionOffers probe_session() {
  SessionOffers offers;
  offers.x11 = x11_answers();
  offers.wayland = list_wayland_globals(offers.wayland_globals);
  return offers;
}

}  // namespace sorrelvane::platform
