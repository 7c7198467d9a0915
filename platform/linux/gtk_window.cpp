#include "platform/linux/gtk_window.h"

namespace sorrelvane::gtk {

Result<bool> GtkPillWindow::is_visible() { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_))); }

Result<void> GtkPillWindow::show() {
  // Mapping without presenting: the focus stays where it is.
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
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::optional<platform::PhysicalSize>();
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);  // the full area, not the work area
  int scale = gdk_monitor_get_scale_factor(monitor);
  return std::optional(platform::PhysicalSize{geometry.width * scale, geometry.height * scale});
}

Result<void> GtkPillWindow::move_to(platform::PhysicalPosition position) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  gtk_window_move(window_, position.x / scale, position.y / scale);
  return {};
}

}  // namespace sorrelvane::gtk
