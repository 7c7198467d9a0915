#include "delivery/terminals.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace sorrelvane {
namespace {

// WM_CLASS names as the terminals set them (instance or class), lower case.
constexpr std::array<std::string_view, 29> KNOWN_TERMINALS{
    "xterm",          "urxvt",         "rxvt",          "gnome-terminal-server", "gnome-terminal",
    "konsole",        "xfce4-terminal", "kitty",        "alacritty",             "foot",
    "tilix",          "terminator",    "st-256color",   "org.wezfurlong.wezterm", "wezterm",
    "lxterminal",     "mate-terminal", "qterminal",     "terminal",              "terminology",
    "sakura",         "guake",         "tilda",         "kgx",                   "org.gnome.console",
    "org.gnome.ptyxis", "ptyxis",      "cool-retro-term", "deepin-terminal"};

std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return lower;
}

bool names_terminal(std::string_view name, std::span<const std::string> more) {
  if (name.empty()) return false;
  const std::string lower = lower_case(name);
  return std::ranges::find(KNOWN_TERMINALS, lower) != KNOWN_TERMINALS.end() ||
         std::ranges::any_of(more, [&](const std::string& extra) { return lower_case(extra) == lower; });
}

}  // namespace

bool is_terminal(const platform::FocusedWindow& window, std::span<const std::string> more) {
  return names_terminal(window.instance, more) || names_terminal(window.class_name, more);
}

}  // namespace sorrelvane
