#include "app/backend_choice.h"

namespace sorrelvane {
namespace {

constexpr const char* VERBS = "sorrelvane press/release";
constexpr const char* BIND_VERBS = "On Wayland, bind `sorrelvane press` and `sorrelvane release` to a key in your compositor";
constexpr const char* XWAYLAND_KEY = "x11 hot key (X11 windows), sorrelvane press/release";
constexpr const char* PORTAL_KEY = "global shortcuts portal, sorrelvane press/release";
constexpr const char* NO_INJECTION =
    "this session lets no program paste into Wayland windows (neither a virtual keyboard nor the RemoteDesktop "
    "portal with a data-control clipboard), so the text is left on the clipboard; on Plasma, install "
    "xdg-desktop-portal-kde";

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

// On Wayland, with XWayland for GTK and the pill.
BackendChoice choose_wayland_backends(const platform::SessionOffers& offers) {
  BackendChoice choice{.key = XWAYLAND_KEY, .paste_route = PasteRoute::None, .missing = BIND_VERBS, .usable = true};
  if (offers.portal_offers("GlobalShortcuts")) {
    choice.key = PORTAL_KEY;
    choice.hotkey_route = HotkeyRoute::Portal;
    choice.missing.clear();
  }
  if (compositor_can_paste(offers))
    choice.paste_route = PasteRoute::Wayland;
  else if (portal_can_paste(offers))
    choice.paste_route = PasteRoute::Portal;
  if (choice.paste_route == PasteRoute::None)
    choice.missing = choice.missing.empty() ? NO_INJECTION : choice.missing + "; " + NO_INJECTION;
  if (!choice.missing.empty()) choice.missing += ".";
  return choice;
}

const char* route_name(PasteRoute route) {
  switch (route) {
    case PasteRoute::X11:
      return "x11";
    case PasteRoute::Wayland:
      return "wayland virtual keyboard";
    case PasteRoute::Portal:
      return "remote desktop portal";
    case PasteRoute::None:
      break;
  }
  return "none";
}

}  // namespace

BackendChoice choose_backends(const platform::SessionOffers& offers) {
  // GTK and the pill run through XWayland on a Wayland session. The X11 hot
  // key and paste would reach X11 windows only: the compositor shows X11
  // clients nothing while a Wayland window has the focus.
  if (offers.wayland && offers.x11) return choose_wayland_backends(offers);
  if (offers.x11) return {.key = "x11 hot key", .paste_route = PasteRoute::X11, .missing = "", .usable = true};
  if (offers.wayland)
    return {.key = VERBS,
            .paste_route = PasteRoute::None,
            .missing = "this Wayland session has no XWayland (DISPLAY), which Sorrelvane needs: install xwayland",
            .usable = false};
  return {.key = "none",
          .paste_route = PasteRoute::None,
          .missing = "no display: neither DISPLAY nor WAYLAND_DISPLAY names a display server that answers",
          .usable = false};
}

std::string backend_trace(const BackendChoice& choice) {
  return "backends: key " + choice.key + ", paste " + route_name(choice.paste_route);
}

}  // namespace sorrelvane
