#include "app/backend_choice.h"

#include <initializer_list>

namespace sorrelvane {
namespace {

constexpr const char* VERBS = "sorrelvane press/release";
constexpr const char* BIND_VERBS = "On Wayland, bind `sorrelvane press` and `sorrelvane release` to a key in your compositor";
constexpr const char* XWAYLAND_KEY = "x11 hot key (X11 windows), sorrelvane press/release";
constexpr const char* PORTAL_KEY = "global shortcuts portal, sorrelvane press/release";
constexpr const char* NO_INJECTION =
    "this session lets no program paste into Wayland windows (neither a virtual keyboard nor the RemoteDesktop "
    "portal with a clipboard it can set), so the text is left on the clipboard";

// What the desktop in use needs for the paste, by the name it gives itself.
struct DesktopNeed {
  const char* desktop;
  const char* need;
};
constexpr DesktopNeed PASTE_NEEDS[] = {
    {"KDE", "install xdg-desktop-portal-kde"},
    {"GNOME", "GNOME pastes from version 48 on, through xdg-desktop-portal-gnome"},
};

std::string no_injection_note(const platform::SessionOffers& offers) {
  for (auto [desktop, need] : PASTE_NEEDS)
    if (offers.desktop_is(desktop)) return std::string(NO_INJECTION) + "; " + need;
  return NO_INJECTION;
}

// A virtual keyboard reaches whichever window has the focus, XWayland's
// included; the clipboard must then be the compositor's, set without focus.
bool compositor_can_paste(const platform::SessionOffers& offers) {
  return offers.offers("zwp_virtual_keyboard_manager_v1") && offers.offers("zwlr_data_control_manager_v1");
}

// KWin: no virtual keyboard for clients, but the portal's keyboard, and the
// clipboard through data-control all the same.
bool portal_can_paste(const platform::SessionOffers& offers) {
  return offers.portal_offers("RemoteDesktop") && offers.offers("zwlr_data_control_manager_v1");
}

// The parts that apply, as one sentence; empty without any.
std::string sentence(std::initializer_list<const char*> parts) {
  std::string joined;
  for (const char* part : parts) {
    if (!*part) continue;
    joined += joined.empty() ? part : std::string("; ") + part;
  }
  return joined.empty() ? joined : joined + ".";
}

// GNOME: neither a virtual keyboard nor data-control, but the portal sets the
// clipboard in the keyboard's own session.
bool portal_clipboard_can_paste(const platform::SessionOffers& offers) {
  return offers.portal_offers("RemoteDesktop") && offers.portal_offers("Clipboard");
}

// On Wayland: the key and the paste; GTK and the pill run through XWayland
// unless the compositor hosts them itself.
BackendChoice choose_wayland_backends(const platform::SessionOffers& offers) {
  BackendChoice choice{.key = XWAYLAND_KEY, .paste_route = PasteRoute::None, .usable = true};
  if (offers.portal_offers("GlobalShortcuts")) {
    choice.key = PORTAL_KEY;
    choice.hotkey_route = HotkeyRoute::Portal;
  }
  if (compositor_can_paste(offers))
    choice.paste_route = PasteRoute::Wayland;
  else if (portal_can_paste(offers))
    choice.paste_route = PasteRoute::Portal;
  else if (portal_clipboard_can_paste(offers))
    choice.paste_route = PasteRoute::PortalClipboard;
  choice.key_bound_in_compositor = choice.hotkey_route != HotkeyRoute::Portal;
  const std::string paste_missing = choice.paste_route == PasteRoute::None ? no_injection_note(offers) : "";
  choice.missing = sentence({choice.key_bound_in_compositor ? BIND_VERBS : "", paste_missing.c_str()});
  choice.missing_once_key_heard = sentence({paste_missing.c_str()});
  return choice;
}

// GTK then speaks Wayland itself, so the program needs no XWayland: the pill
// is an overlay layer surface, the paste goes through the compositor or the
// portal, with the compositor's clipboard either way.
bool compositor_can_host(const platform::SessionOffers& offers, bool layer_surface_built) {
  return layer_surface_built && offers.offers("zwlr_layer_shell_v1") &&
         (compositor_can_paste(offers) || portal_can_paste(offers));
}

// An X11 hot key, where there is an X server, still hears the key while an
// X11 window has the focus.
BackendChoice choose_native_backends(const platform::SessionOffers& offers) {
  BackendChoice choice = choose_wayland_backends(offers);
  choice.pill = platform::PillSurface::WaylandLayer;
  if (!offers.x11 && choice.hotkey_route == HotkeyRoute::X11) {
    choice.key = VERBS;
    choice.hotkey_route = HotkeyRoute::None;
  }
  return choice;
}

const char* surface_name(platform::PillSurface surface) {
  return surface == platform::PillSurface::WaylandLayer ? "wayland layer shell" : "x11 window";
}

const char* route_name(PasteRoute route) {
  switch (route) {
    case PasteRoute::X11:
      return "x11";
    case PasteRoute::Wayland:
      return "wayland virtual keyboard";
    case PasteRoute::Portal:
      return "remote desktop portal";
    case PasteRoute::PortalClipboard:
      return "remote desktop portal with its clipboard";
    case PasteRoute::None:
      break;
  }
  return "none";
}

}  // namespace

BackendChoice choose_backends(const platform::SessionOffers& offers, bool layer_surface_built) {
  if (offers.wayland && compositor_can_host(offers, layer_surface_built)) return choose_native_backends(offers);
  // GTK and the pill run through XWayland on a Wayland session. The X11 hot
  // key and paste would reach X11 windows only: the compositor shows X11
  // clients nothing while a Wayland window has the focus.
  if (offers.wayland && offers.x11) return choose_wayland_backends(offers);
  if (offers.x11) return {.key = "x11 hot key", .paste_route = PasteRoute::X11, .missing = "", .usable = true};
  if (offers.wayland)
    return {.key = VERBS,
            .hotkey_route = HotkeyRoute::None,
            .paste_route = PasteRoute::None,
            .missing = "this Wayland session has no XWayland (DISPLAY), which Sorrelvane needs: install xwayland",
            .usable = false};
  return {.key = "none",
          .hotkey_route = HotkeyRoute::None,
          .paste_route = PasteRoute::None,
          .missing = "no display: neither DISPLAY nor WAYLAND_DISPLAY names a display server that answers",
          .usable = false};
}

const std::string& missing_now(const BackendChoice& choice, bool command_press_heard) {
  return command_press_heard && choice.key_bound_in_compositor ? choice.missing_once_key_heard : choice.missing;
}

std::string backend_trace(const BackendChoice& choice) {
  return "backends: key " + choice.key + ", paste " + route_name(choice.paste_route) + ", pill " +
         surface_name(choice.pill);
}

}  // namespace sorrelvane
