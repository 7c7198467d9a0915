#include "platform/linux/gtk_window.h"

namespace sorrelvane::gtk {
namespace {

GdkMonitor* primary_monitor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

}  // namespace

Result<bool> GtkPillWindow::is_visible() { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_))); }

Result<void> GtkPillWindow::show() {
  // Mapping without presenting, and asking the window manager not to focus
  // it: the focus stays where it is.
  gtk_window_set_focus_on_map(window_, FALSE);
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Result<void> GtkPillWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

// GTK works in logical pixels; physical = logical × the scale factor.
Result<platform::PhysicalSize> GtkPillWindow::size() {
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return platform::PhysicalSize{width * scale, height * scale};
}

Result<std::optional<platform::PhysicalSize>> GtkPillWindow::primary_monitor_size() {
  GdkMonitor* monitor = primary_monitor(window_);
  if (!monitor) return std::optional<platform::PhysicalSize>();
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);  // the full area, not the work area
  int scale = gdk_monitor_get_scale_factor(monitor);
  return std::optional(platform::PhysicalSize{geometry.width * scale, geometry.height * scale});
}

// Positions are relative to the primary monitor; GTK's are relative to the
// whole screen, in logical pixels.
Result<void> GtkPillWindow::move_to(platform::PhysicalPosition position) {
  GdkRectangle origin{};
  if (GdkMonitor* monitor = primary_monitor(window_)) gdk_monitor_get_geometry(monitor, &origin);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  gtk_window_move(window_, origin.x + position.x / scale, origin.y + position.y / scale);
  return {};
}

}  // namespace sorrelvane::gtk
