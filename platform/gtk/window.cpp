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

// While the user moves the window: how often the button is looked at.
constexpr guint MOVE_POLL_MS = 50;

bool left_button_down(GtkWindow* window, int* x, int* y) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkModifierType mask{};
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window)));
  // Asks the server, so the answer holds while the window manager has the
  // pointer grabbed for the move.
  gdk_window_get_device_position(root, pointer, x, y, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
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

Result<std::vector<platform::Monitor>> GtkPillWindow::monitors() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* primary = primary_monitor(window_);
  if (!primary) return std::vector<platform::Monitor>();
  GdkRectangle origin;
  gdk_monitor_get_geometry(primary, &origin);
  const int scale = scale_factor();
  auto described = [&](GdkMonitor* monitor) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const char* model = gdk_monitor_get_model(monitor);
    return platform::Monitor{model ? model : "", {(area.x - origin.x) * scale, (area.y - origin.y) * scale},
                             {area.width * scale, area.height * scale}};
  };
  std::vector<platform::Monitor> found{described(primary)};
  for (int at = 0; at < gdk_display_get_n_monitors(display); ++at)
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, at); monitor != primary)
      found.push_back(described(monitor));
  return found;
}

// Asked of the server: after the window manager's move GTK's own idea of the
// position may not have caught up yet.
Result<platform::PhysicalPosition> GtkPillWindow::position() {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk_window) return make_error("pill: not mapped");
  int x = 0, y = 0;
  gdk_window_get_root_origin(gdk_window, &x, &y);
  GdkRectangle origin{};
  if (GdkMonitor* monitor = primary_monitor(window_)) gdk_monitor_get_geometry(monitor, &origin);
  const int scale = scale_factor();
  return platform::PhysicalPosition{(x - origin.x) * scale, (y - origin.y) * scale};
}

// The window manager moves the window and keeps the pointer meanwhile, so
// no release reaches the page: the end of the move is the button coming up.
Result<void> GtkPillWindow::begin_user_move(std::function<void()> moved) {
  int x = 0, y = 0;
  if (!gtk_widget_get_window(GTK_WIDGET(window_))) return make_error("pill: not mapped");
  if (!left_button_down(window_, &x, &y)) return {};  // a click already over: nothing to move
  auto start = position();
  if (!start) return start.error();
  stop_watching_move();
  move_start_ = start.value();
  moved_ = std::move(moved);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
  move_watch_ = g_timeout_add(MOVE_POLL_MS, &GtkPillWindow::watch_move, this);
  return {};
}

gboolean GtkPillWindow::watch_move(gpointer self_pointer) {
  auto* self = static_cast<GtkPillWindow*>(self_pointer);
  int x = 0, y = 0;
  if (left_button_down(self->window_, &x, &y)) return G_SOURCE_CONTINUE;
  self->move_watch_ = 0;
  auto now = self->position();
  if (auto moved = std::exchange(self->moved_, nullptr); moved && now && now.value() != self->move_start_) moved();
  return G_SOURCE_REMOVE;
}

void GtkPillWindow::stop_watching_move() {
  if (move_watch_) g_source_remove(std::exchange(move_watch_, 0));
  moved_ = nullptr;
}

GtkPillWindow::~GtkPillWindow() { stop_watching_move(); }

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
