// An X display connection of our own, apart from the one GTK uses.
#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace sorrelvane::x11 {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

}  // namespace sorrelvane::x11
