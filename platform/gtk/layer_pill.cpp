#include "platform/gtk/layer_pill.h"

#include <gtk-layer-shell/gtk-layer-shell.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sorrelvane::gtk {
namespace {

// Layer shell version 4 lets a surface take the keys and still lose them to
// a click elsewhere; before it, only an exclusive grab gives them at all.
constexpr guint ON_DEMAND_VERSION = 4;

// A surface anchored to one edge only is centred along it by the compositor:
// the position's x is left to it, and y becomes the distance to the bottom.
class GtkLayerPillWindow final : public GtkPillWindow {
 public:
  using GtkPillWindow::GtkPillWindow;

  Result<void> move_to(platform::PhysicalPosition position) override {
    auto current = size();
    if (!current) return current.error();
    return set_bottom_margin(position, current.value());
  }

  Result<void> set_bounds(platform::PhysicalPosition position, platform::PhysicalSize size) override {
    int scale = scale_factor();
    int width = size.width / scale, height = size.height / scale;
    gtk_widget_set_size_request(GTK_WIDGET(window()), width, height);
    gtk_window_resize(window(), width, height);
    return set_bottom_margin(position, size);
  }

  // Anchored to the bottom edge, the surface is placed by its margin, which
  // the compositor's own pointer cannot change.
  Result<void> begin_user_move(std::function<void()>) override {
    return make_error("pill: a layer surface is placed by the compositor");
  }

  // The page's control holds the keys only while it is open.
  Result<void> take_focus() override {
    gtk_layer_set_keyboard_mode(window(), gtk_layer_get_protocol_version() >= ON_DEMAND_VERSION
                                              ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND
                                              : GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
    return {};
  }

  // The compositor gives the keys back to the window that had them. KWin
  // leaves them on a surface that held them exclusively until it is
  // unmapped, so that surface is mapped afresh.
  Result<void> return_focus() override {
    gtk_layer_set_keyboard_mode(window(), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    if (gtk_layer_get_protocol_version() < ON_DEMAND_VERSION) map_afresh();
    return {};
  }

 private:
  void map_afresh() {
    GtkWidget* widget = GTK_WIDGET(window());
    if (!gtk_widget_get_visible(widget)) return;
    gtk_widget_hide(widget);
    gtk_widget_show(widget);
  }

  Result<void> set_bottom_margin(platform::PhysicalPosition position, platform::PhysicalSize size) {
    auto monitor = primary_monitor_size();
    if (!monitor) return monitor.error();
    if (!monitor.value()) return make_error("pill: no monitor");
    const int gap = monitor.value()->height - position.y - size.height;
    gtk_layer_set_margin(window(), GTK_LAYER_SHELL_EDGE_BOTTOM, std::max(0, gap) / scale_factor());
    return {};
  }
};

}  // namespace

Result<std::unique_ptr<GtkPillWindow>> make_layer_pill(GtkWindow* window, const std::string& name_space) {
  if (!gtk_layer_is_supported()) return make_error("the compositor offers no layer shell");
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, name_space.c_str());
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  return std::unique_ptr<GtkPillWindow>(std::make_unique<GtkLayerPillWindow>(window));
}

bool layer_anchors_supported() { return gtk_layer_is_supported(); }

bool place_layer_anchor(GtkWindow* window, int x, int y) {
  if (!gtk_layer_is_supported()) return false;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    if (x < area.x || y < area.y || x >= area.x + area.width || y >= area.y + area.height) continue;
    if (!gtk_layer_is_layer_window(window)) {
      gtk_layer_init_for_window(window);
      gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
      // A menu takes keys only through a surface that has the keyboard,
      // and the compositor gives a layer surface none of its own accord:
      // exclusive, on the overlay layer, it has the keys while shown, which
      // is while its menu is open; hidden, the surface is gone and the
      // compositor gives the focus back to the window that had it.
      gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
      gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
      gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    }
    gtk_layer_set_monitor(window, monitor);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x - area.x);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y - area.y);
    return true;
  }
  return false;
}

}  // namespace sorrelvane::gtk

namespace sorrelvane::platform {

// GTK opens only a backend that GDK_BACKEND names, when it is set: a user who
// sends GTK to X11 gets the pill there.
bool can_show_layer_surface() {
  const char* asked = std::getenv("GDK_BACKEND");
  return !asked || !*asked || std::strstr(asked, "wayland") || std::strchr(asked, '*');
}

}  // namespace sorrelvane::platform
