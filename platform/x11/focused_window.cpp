// The focused window as the window manager names it (_NET_ACTIVE_WINDOW on
// the root window), or, without one that does, the top-level window that
// holds the input focus; its WM_CLASS says which program it is.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <optional>

#include "platform/x11/backend.h"
#include "platform/x11/display.h"
#include "platform/x11/error_trap.h"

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

bool has_class(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return false;
  XFree(hint.res_name);
  XFree(hint.res_class);
  return true;
}

// The focus may sit on a child of the program's window (a text widget's
// own window); WM_CLASS is on the top-level one.
std::optional<Window> focused_top_level(Display* display) {
  Window window = None;
  int revert = 0;
  XGetInputFocus(display, &window, &revert);
  const Window root = DefaultRootWindow(display);
  while (window != None && window != PointerRoot && window != root) {
    if (has_class(display, window)) return window;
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
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint)) {
    if (hint.res_name) focused.instance = hint.res_name;
    if (hint.res_class) focused.class_name = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return focused;
}

}  // namespace

std::optional<platform::FocusedWindow> focused_window() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  // The window may close while it is asked about.
  ErrorTrap trap(display.get());
  std::optional<Window> window = active_window(display.get());
  if (!window) window = focused_top_level(display.get());
  std::optional<platform::FocusedWindow> focused;
  if (window) focused = described(display.get(), *window);
  if (trap.failed()) return std::nullopt;
  return focused;
}

}  // namespace sorrelvane::x11
