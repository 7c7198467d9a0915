// The focused window as the window manager names it (_NET_ACTIVE_WINDOW on
// the root window), or, without one that does, the top-level window that
// holds the input focus; its WM_CLASS says which program it is. Asked on
// GDK's own connection, on the UI thread, under GDK's error trap: the window
// may close meanwhile, and an X error trap of our own on another thread
// would meet the hot key's.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/gtk/ui_thread.h"
#include "platform/x11/backend.h"

namespace sorrelvane::x11 {
namespace {

std::optional<Window> active_window(Display* display) {
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &left, &data);
  std::optional<Window> window;
  if (status == Success && type == XA_WINDOW && format == 32 && count == 1) {
    const Window value = *reinterpret_cast<Window*>(data);
    if (value != None) window = value;
  }
  if (data) XFree(data);
  return window;
}

// WM_CLASS's instance and class names, where the window has them.
std::optional<std::pair<std::string, std::string>> window_class(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return std::nullopt;
  std::pair<std::string, std::string> names(hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
  XFree(hint.res_name);
  XFree(hint.res_class);
  return names;
}

// The focus may sit on a child of the program's window (a text widget's
// own window); WM_CLASS is on the top-level one.
std::optional<Window> focused_top_level(Display* display) {
  Window window = None;
  int revert = 0;
  XGetInputFocus(display, &window, &revert);
  const Window root = DefaultRootWindow(display);
  while (window != None && window != PointerRoot && window != root) {
    if (window_class(display, window)) return window;
    Window parent = None, unused_root = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &unused_root, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    window = parent;
  }
  return std::nullopt;
}

platform::FocusedWindow described(Display* display, Window window) {
  platform::FocusedWindow focused{.id = window};
  if (auto names = window_class(display, window)) std::tie(focused.instance, focused.class_name) = *names;
  return focused;
}

std::optional<platform::FocusedWindow> focused_window_of(GdkDisplay* gdk_display) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  gdk_x11_display_error_trap_push(gdk_display);
  std::optional<Window> window = active_window(display);
  if (!window) window = focused_top_level(display);
  std::optional<platform::FocusedWindow> focused;
  if (window) focused = described(display, *window);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) return std::nullopt;
  return focused;
}

}  // namespace

std::optional<platform::FocusedWindow> focused_window() {
  return gtk::call_on_ui_thread([]() -> std::optional<platform::FocusedWindow> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    return focused_window_of(display);
  });
}

}  // namespace sorrelvane::x11
