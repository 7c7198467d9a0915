#include "platform/gtk/window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <utility>

namespace sorrelvane::gtk {
namespace {

GdkMonitor* primary_monitor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

// Screen coordinates, logical pixels, of a position relative to the primary
// monitor in physical pixels.
GdkPoint screen_point(GtkWindow* window, platform::PhysicalPosition position) {
  GdkRectangle origin{};
  if (GdkMonitor* monitor = primary_monitor(window)) gdk_monitor_get_geometry(monitor, &origin);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return {origin.x + position.x / scale, origin.y + position.y / scale};
}

::Window input_focus(Display* x) {
  ::Window focused = 0;
  int revert = 0;
  XGetInputFocus(x, &focused, &revert);
  return focused;
}

Display* x_display_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  return GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

}  // namespace

Result<bool> GtkPillWindow::is_visible() {
  return show_on_load_ || static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

Result<void> GtkPillWindow::show() {
  if (!page_loaded_) {
    show_on_load_ = true;
    if (load_page_) std::exchange(load_page_, nullptr)();
    return {};
  }
  map();
  return {};
}

void GtkPillWindow::map() {
  if (takes_focus_) {
    gtk_window_present(window_);
    return;
  }
  // Mapping without presenting, and asking the window manager not to focus
  // it: the focus stays where it is.
  gtk_window_set_focus_on_map(window_, FALSE);
  gtk_widget_show(GTK_WIDGET(window_));
}

Result<void> GtkPillWindow::hide() {
  show_on_load_ = false;
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

void GtkPillWindow::page_loaded() {
  page_loaded_ = true;
  if (!show_on_load_) return;
  show_on_load_ = false;
  map();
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
  GdkPoint point = screen_point(window_, position);
  gtk_window_move(window_, point.x, point.y);
  return {};
}

int GtkPillWindow::scale_factor() { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

// The window is not resizable by the user: its size request is its size.
// GTK queues a resize but moves at once, so the GDK window gets both in one
// request: a pill growing upwards never flashes lower down first.
Result<void> GtkPillWindow::set_bounds(platform::PhysicalPosition position, platform::PhysicalSize size) {
  int scale = scale_factor();
  int width = size.width / scale, height = size.height / scale;
  GdkPoint point = screen_point(window_, position);
  gtk_widget_set_size_request(GTK_WIDGET(window_), width, height);
  gtk_window_resize(window_, width, height);
  gtk_window_move(window_, point.x, point.y);
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_)))
    gdk_window_move_resize(gdk_window, point.x, point.y, width, height);
  return {};
}

Result<void> GtkPillWindow::take_focus() {
  Display* x = x_display_of(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!x || !gdk_window) return make_error("focus: not an X11 window");
  // GTK knows whether the focus is already the pill's (X gives it to a
  // child of the window, not to the window itself).
  if (!gtk_window_is_active(window_)) focus_before_ = input_focus(x);
  gtk_window_set_accept_focus(window_, TRUE);
  gtk_window_present_with_time(window_, gdk_x11_get_server_time(gdk_window));
  return {};
}

// Back to the window that had the focus, if it still exists; with none, the
// focus follows the pointer again. Only while the pill holds the focus: when
// the user has clicked into another window, that one keeps it.
Result<void> GtkPillWindow::return_focus() {
  gtk_window_set_accept_focus(window_, FALSE);
  Display* x = x_display_of(window_);
  if (!x) return make_error("focus: not an X11 window");
  const ::Window before = focus_before_;
  focus_before_ = 0;
  if (!gtk_window_is_active(window_)) return {};
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(x, before > ::Window{PointerRoot} ? before : ::Window{PointerRoot}, RevertToPointerRoot, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(display);
  return {};
}

}  // namespace sorrelvane::gtk
