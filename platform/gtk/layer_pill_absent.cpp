// Built without gtk-layer-shell: the pill is an X11 window, through XWayland
// on a Wayland session.
#include "platform/gtk/layer_pill.h"

namespace sorrelvane::gtk {

Result<std::unique_ptr<GtkPillWindow>> make_layer_pill(GtkWindow*, const std::string&) {
  return make_error("built without gtk-layer-shell");
}

bool layer_anchors_supported() { return false; }

bool place_layer_anchor(GtkWindow*, int, int) { return false; }

}  // namespace sorrelvane::gtk

namespace sorrelvane::platform {

bool can_show_layer_surface() { return false; }

}  // namespace sorrelvane::platform
