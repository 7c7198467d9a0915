/*
 * Chooses a focused window's paste shortcut by looking its two names up in a fixed table, then
 * among the caller's extra names. The instance name goes through both lists before the class name
 * is tried, so an extra name matching the instance wins over a table entry matching the class.
 * Names match whole, never by prefix, and nothing is kept between calls.
 */
#include "delivery/terminals.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace sorrelvane {
namespace {

// WM_CLASS names as the terminals set them (instance or class), lower case.
// xterm and URxvt bind no key to the clipboard by default; Shift+Insert
// pastes the primary selection in both.
constexpr std::array<std::pair<std::string_view, PasteShortcut>, 29> KNOWN_TERMINALS{{
    {"xterm", PasteShortcut::ShiftInsert},
    {"urxvt", PasteShortcut::ShiftInsert},
    {"rxvt", PasteShortcut::ShiftInsert},
    {"gnome-terminal-server", PasteShortcut::ControlShiftV},
    {"gnome-terminal", PasteShortcut::ControlShiftV},
    {"konsole", PasteShortcut::ControlShiftV},
    {"xfce4-terminal", PasteShortcut::ControlShiftV},
    {"kitty", PasteShortcut::ControlShiftV},
    {"alacritty", PasteShortcut::ControlShiftV},
    {"foot", PasteShortcut::ControlShiftV},
    {"tilix", PasteShortcut::ControlShiftV},
    {"terminator", PasteShortcut::ControlShiftV},
    {"st-256color", PasteShortcut::ControlShiftV},
    {"org.wezfurlong.wezterm", PasteShortcut::ControlShiftV},
    {"wezterm", PasteShortcut::ControlShiftV},
    {"lxterminal", PasteShortcut::ControlShiftV},
    {"mate-terminal", PasteShortcut::ControlShiftV},
    {"qterminal", PasteShortcut::ControlShiftV},
    {"terminal", PasteShortcut::ControlShiftV},
    {"terminology", PasteShortcut::ControlShiftV},
    {"sakura", PasteShortcut::ControlShiftV},
    {"guake", PasteShortcut::ControlShiftV},
    {"tilda", PasteShortcut::ControlShiftV},
    {"kgx", PasteShortcut::ControlShiftV},
    {"org.gnome.console", PasteShortcut::ControlShiftV},
    {"org.gnome.ptyxis", PasteShortcut::ControlShiftV},
    {"ptyxis", PasteShortcut::ControlShiftV},
    {"cool-retro-term", PasteShortcut::ControlShiftV},
    {"deepin-terminal", PasteShortcut::ControlShiftV},
}};

// Changes only A to Z, whatever the locale; the bytes of UTF-8 letters pass through, so other
// letters match only in the same case.
std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return lower;
}

std::optional<PasteShortcut> shortcut_of(std::string_view name, std::span<const std::string> more) {
  // Without this, an empty entry in `more` would match a window that has no name.
  if (name.empty()) return std::nullopt;
  const std::string lower = lower_case(name);
  // Table names are compared as they stand, so an entry with a capital could never match. The
  // table comes first: "XTerm" listed in `more` still gives ShiftInsert.
  const auto known = std::ranges::find(KNOWN_TERMINALS, std::string_view(lower), &decltype(KNOWN_TERMINALS)::value_type::first);
  if (known != KNOWN_TERMINALS.end()) return known->second;
  if (std::ranges::any_of(more, [&](const std::string& extra) { return lower_case(extra) == lower; }))
    return PasteShortcut::ControlShiftV;
  return std::nullopt;
}

}  // namespace

std::optional<PasteShortcut> terminal_shortcut(const platform::FocusedWindow& window,
                                               std::span<const std::string> more) {
  // With instance "work" and class "XTerm", and `more` empty, this finds nothing and the class
  // gives ShiftInsert.
  if (auto by_instance = shortcut_of(window.instance, more)) return by_instance;
  return shortcut_of(window.class_name, more);
}

}  // namespace sorrelvane
