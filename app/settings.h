// The settings file ("config.json" in the product folder) and the two page
// commands that read and change the tone.
#pragma once

#include <filesystem>
#include <optional>

#include "app/app_state.h"

namespace sorrelvane {

inline constexpr const char* DEFAULT_TONE = "auto";

// Creates the product folder on every call; nothing without a home folder or
// when the folder cannot be created.
std::optional<std::filesystem::path> config_file_path();

// The saved tone, or "auto" whenever no usable value is on disk (no regular
// file of at most 64 KiB holding a JSON object with a string "tone"). Never
// fails.
Tone load_tone();

// Writes the file whole (a failure is ignored), then replaces the tone in memory.
void set_tone(AppState& state, const Tone& tone);
Tone get_tone(const AppState& state);

}  // namespace sorrelvane
