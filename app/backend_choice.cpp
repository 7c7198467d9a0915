#include "app/backend_choice.h"

namespace sorrelvane {
namespace {

constexpr const char* VERBS = "sorrelvane press/release";

// On XWayland the X11 hot key and paste reach X11 windows only: the
// compositor shows X11 clients nothing while a Wayland window has the focus.
BackendChoice wayland_with_xwayland() {
  return {.key = std::string("x11 hot key (X11 windows), ") + VERBS,
          .paste = "x11 (X11 windows)",
          .missing = "On Wayland, bind `sorrelvane press` and `sorrelvane release` to a key in your compositor; "
                     "the text is pasted into X11 windows only.",
          .usable = true};
}

}  // namespace

BackendChoice choose_backends(const platform::SessionOffers& offers) {
  if (offers.wayland && offers.x11) return wayland_with_xwayland();
  if (offers.x11) return {.key = "x11 hot key", .paste = "x11", .missing = "", .usable = true};
  if (offers.wayland)
    return {.key = VERBS,
            .paste = "none",
            .missing = "this Wayland session has no XWayland (DISPLAY), which Sorrelvane needs: install xwayland",
            .usable = false};
  return {.key = "none",
          .paste = "none",
          .missing = "no display: neither DISPLAY nor WAYLAND_DISPLAY names a display server that answers",
          .usable = false};
}

std::string backend_trace(const BackendChoice& choice) {
  return "backends: key " + choice.key + ", paste " + choice.paste;
}

}  // namespace sorrelvane
