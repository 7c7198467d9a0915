#include "app/backend_choice.h"

namespace sorrelvane {
namespace {

constexpr const char* VERBS = "sorrelvane press/release";
constexpr const char* BIND_VERBS = "On Wayland, bind `sorrelvane press` and `sorrelvane release` to a key in your compositor";
constexpr const char* XWAYLAND_KEY = "x11 hot key (X11 windows), sorrelvane press/release";

// A virtual keyboard reaches whichever window has the focus, XWayland's
// included; the clipboard must then be the compositor's, set without focus.
bool compositor_can_paste(const platform::SessionOffers& offers) {
  return offers.offers("zwp_virtual_keyboard_manager_v1") && offers.offers("zwlr_data_control_manager_v1");
}

// GTK then speaks Wayland itself, so the program needs no XWayland: the pill
// is an overlay layer surface, the paste goes through the compositor.
bool compositor_can_host(const platform::SessionOffers& offers, bool layer_surface_built) {
  return layer_surface_built && offers.offers("zwlr_layer_shell_v1") && compositor_can_paste(offers);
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
    case PasteRoute::None:
      break;
  }
  return "none";
}

}  // namespace

BackendChoice choose_backends(const platform::SessionOffers& offers, bool layer_surface_built) {
  // An X11 hot key still hears the key while an X11 window has the focus.
  if (offers.wayland && compositor_can_host(offers, layer_surface_built))
    return {.key = offers.x11 ? XWAYLAND_KEY : VERBS, .x11_hot_key = offers.x11, .paste_route = PasteRoute::Wayland,
            .pill = platform::PillSurface::WaylandLayer, .missing = std::string(BIND_VERBS) + ".", .usable = true};
  // GTK, the pill and the hot key run through XWayland on a Wayland session.
  if (offers.wayland && offers.x11 && compositor_can_paste(offers))
    return {.key = XWAYLAND_KEY, .paste_route = PasteRoute::Wayland, .missing = std::string(BIND_VERBS) + ".",
            .usable = true};
  // The X11 hot key and paste reach X11 windows only: the compositor shows
  // X11 clients nothing while a Wayland window has the focus.
  if (offers.wayland && offers.x11)
    return {.key = XWAYLAND_KEY, .paste_route = PasteRoute::X11,
            .missing = std::string(BIND_VERBS) + "; the text is pasted into X11 windows only.", .usable = true};
  if (offers.x11) return {.key = "x11 hot key", .paste_route = PasteRoute::X11, .missing = "", .usable = true};
  if (offers.wayland)
    return {.key = VERBS,
            .x11_hot_key = false,
            .paste_route = PasteRoute::None,
            .missing = "this Wayland session has no XWayland (DISPLAY), which Sorrelvane needs: install xwayland",
            .usable = false};
  return {.key = "none",
          .x11_hot_key = false,
          .paste_route = PasteRoute::None,
          .missing = "no display: neither DISPLAY nor WAYLAND_DISPLAY names a display server that answers",
          .usable = false};
}

std::string backend_trace(const BackendChoice& choice) {
  return "backends: key " + choice.key + ", paste " + route_name(choice.paste_route) + ", pill " +
         surface_name(choice.pill);
}

}  // namespace sorrelvane
