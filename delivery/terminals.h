// Terminals, known by their X11 WM_CLASS: they take Ctrl+V as a control
// character and paste with Ctrl+Shift+V.
#pragma once

#include <span>
#include <string>

#include "platform/focused_window.h"

namespace sorrelvane {

// Whether the window's WM_CLASS instance or class name, in any case, is one
// of the terminals the program knows or one of `more` (the settings'
// "terminals").
bool is_terminal(const platform::FocusedWindow& window, std::span<const std::string> more);

}  // namespace sorrelvane
