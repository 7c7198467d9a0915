// The keys that paste the clipboard in the focused window: Ctrl+V, or
// Ctrl+Shift+V in a terminal, where Ctrl+V is a control character.
#pragma once

#include <string_view>

namespace sorrelvane {

enum class PasteShortcut { ControlV, ControlShiftV };

// As the user would type it: "Ctrl+V", "Ctrl+Shift+V".
constexpr std::string_view shortcut_name(PasteShortcut shortcut) {
  return shortcut == PasteShortcut::ControlShiftV ? "Ctrl+Shift+V" : "Ctrl+V";
}

}  // namespace sorrelvane
