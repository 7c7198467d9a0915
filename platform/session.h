// What the desktop session offers for reaching the dictation key and the
// focused application: which display servers answer, and what the Wayland
// compositor, if any, lets a client do.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace sorrelvane::platform {

struct SessionOffers {
  // An X server answers on DISPLAY (on a Wayland session: XWayland).
  bool x11 = false;
  // A compositor answers on WAYLAND_DISPLAY.
  bool wayland = false;
  // The interfaces of the compositor's globals ("zwp_virtual_keyboard_manager_v1").
  std::vector<std::string> wayland_globals;
  // The desktop portal's interfaces the session bus offers, by their short
  // names ("GlobalShortcuts", "RemoteDesktop"). Asked on Wayland only.
  std::vector<std::string> portals;
  // The desktops XDG_CURRENT_DESKTOP names, in its order ("GNOME", "KDE"),
  // so that a note can name what this desktop needs.
  std::vector<std::string> desktops{};

  bool offers(const std::string& interface) const {
    return std::find(wayland_globals.begin(), wayland_globals.end(), interface) != wayland_globals.end();
  }
  bool portal_offers(const std::string& interface) const {
    return std::find(portals.begin(), portals.end(), interface) != portals.end();
  }
  bool desktop_is(const std::string& name) const {
    return std::find(desktops.begin(), desktops.end(), name) != desktops.end();
  }
};

// Asks both display servers once, and on Wayland the desktop portal (which
// the bus may have to start first). Any thread.
SessionOffers probe_session();

}  // namespace sorrelvane::platform
