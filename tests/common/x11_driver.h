// Test helper: a second X client that plays keys through XTEST and looks at
// the keyboard and the clipboard the way another application would.
// Include it after gtest: Xlib defines None as a macro.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace sorrelvane {

class X11Driver {
 public:
  X11Driver() : display_(XOpenDisplay(nullptr)) {}
  ~X11Driver() {
    if (display_) XCloseDisplay(display_);
  }
  X11Driver(const X11Driver&) = delete;
  X11Driver& operator=(const X11Driver&) = delete;

  Display* display() const { return display_; }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down, CurrentTime);
    XSync(display_, False);
  }

  bool is_down(unsigned keycode) {
    char keys[32];
    XQueryKeymap(display_, keys);
    return keys[keycode / 8] & (1 << (keycode % 8));
  }

  Window clipboard_owner() { return XGetSelectionOwner(display_, clipboard_atom()); }

  // Leaves CLIPBOARD without an owner: its owner drops what it served.
  void clear_clipboard() {
    XSetSelectionOwner(display_, clipboard_atom(), None, CurrentTime);
    XSync(display_, False);
  }

 private:
  Atom clipboard_atom() { return XInternAtom(display_, "CLIPBOARD", False); }

  Display* display_;
};

}  // namespace sorrelvane
