// The pill as a layer surface on a Wayland compositor's overlay layer, for
// GTK running on Wayland itself.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "common/result.h"
#include "platform/gtk/window.h"

namespace sorrelvane::gtk {

// Makes the window, not yet realized, a layer surface above every window,
// anchored to the bottom edge of an output and centred on it, that takes no
// keyboard focus; `name_space` names it to the compositor's rules. An error
// when this build or the compositor has no layer shell.
Result<std::unique_ptr<GtkPillWindow>> make_layer_pill(GtkWindow* window, const std::string& name_space);

// Whether this build and the compositor offer the layer shell.
bool layer_anchors_supported();

// Puts the window, not yet shown, as a layer surface above every window with
// its top-left corner at (x, y) of the compositor's layout, where a menu can
// open from it; it has the keyboard while it is shown, so that the menu
// takes keys. False without the layer shell or where no output holds (x, y).
bool place_layer_anchor(GtkWindow* window, int x, int y);

}  // namespace sorrelvane::gtk
