#include "platform/x11/error_trap.h"

#include <atomic>

namespace sorrelvane::x11 {
namespace {

// Xlib calls the handler on whichever thread reads the failing connection,
// so the trap's state is shared with threads that hold other displays.
std::atomic<Display*> trapped{nullptr};
std::atomic<bool> trapped_failed{false};
std::atomic<XErrorHandler> previous{nullptr};

int on_error(Display* display, XErrorEvent* error) {
  if (display == trapped.load()) {
    trapped_failed = true;
    return 0;
  }
  const XErrorHandler handler = previous.load();
  return handler ? handler(display, error) : 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  XSync(display, False);  // earlier requests' errors are not this trap's
  trapped_failed = false;
  trapped = display;
  previous = XSetErrorHandler(on_error);
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(previous.load());
  trapped = nullptr;
}

bool ErrorTrap::failed() {
  XSync(display_, False);
  return trapped_failed;
}

}  // namespace sorrelvane::x11
