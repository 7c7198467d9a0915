// What the session tells a program about the window that has the keyboard
// focus: on X11 the active window and its WM_CLASS; Wayland tells a client
// nothing of other clients' windows.
#pragma once

#include <cstdint>
#include <string>

namespace sorrelvane::platform {

struct FocusedWindow {
  // The window system's own identity for the window (an X11 window id).
  uint64_t id = 0;
  // WM_CLASS: the instance name and the class name, as the client set them.
  std::string instance{};
  std::string class_name{};
};

}  // namespace sorrelvane::platform
