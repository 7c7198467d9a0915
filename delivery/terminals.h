// Terminals, known by their X11 WM_CLASS, and the keys they paste with: they
// send Ctrl+V to the program they run.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "delivery/paste_shortcut.h"
#include "platform/focused_window.h"

namespace sorrelvane {

// The shortcut of the terminal whose WM_CLASS instance or class name, in any
// case, is one the program knows or one of `more` (the settings'
// "terminals", which paste with Ctrl+Shift+V); nothing for any other window.
std::optional<PasteShortcut> terminal_shortcut(const platform::FocusedWindow& window,
                                               std::span<const std::string> more);

}  // namespace sorrelvane
