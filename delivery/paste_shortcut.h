// The keys that paste in the focused window, and what they paste.
#pragma once

#include <string_view>

namespace sorrelvane {

enum class PasteShortcut {
  // The clipboard, in almost every application.
  ControlV,
  // The clipboard, in terminals, which send Ctrl+V to the program they run.
  ControlShiftV,
  // The primary selection, in xterm and URxvt, whose keys paste no clipboard
  // unless the user binds one.
  ShiftInsert,
};

// As the user would type it: "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert".
constexpr std::string_view shortcut_name(PasteShortcut shortcut) {
  switch (shortcut) {
    case PasteShortcut::ControlV: return "Ctrl+V";
    case PasteShortcut::ControlShiftV: return "Ctrl+Shift+V";
    case PasteShortcut::ShiftInsert: return "Shift+Insert";
  }
  return "Ctrl+V";
}

constexpr bool pastes_primary_selection(PasteShortcut shortcut) { return shortcut == PasteShortcut::ShiftInsert; }

}  // namespace sorrelvane
