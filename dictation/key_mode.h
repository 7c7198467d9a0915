// How the dictation key is used: held while speaking, or tapped to start and
// tapped again to stop, for whoever cannot hold a key while speaking.
#pragma once

#include <optional>
#include <string_view>

namespace sorrelvane {

enum class KeyMode { Hold, Toggle };

// The names the settings file and the tray's entries use: "hold", "toggle".
constexpr std::string_view key_mode_name(KeyMode mode) { return mode == KeyMode::Hold ? "hold" : "toggle"; }

constexpr std::optional<KeyMode> key_mode_from_name(std::string_view name) {
  for (KeyMode mode : {KeyMode::Hold, KeyMode::Toggle})
    if (key_mode_name(mode) == name) return mode;
  return std::nullopt;
}

}  // namespace sorrelvane
