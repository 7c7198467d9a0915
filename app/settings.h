// The settings file ("config.json" in the product folder) and the two page
// commands that read and change the tone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"

namespace sorrelvane {

inline constexpr const char* DEFAULT_TONE = "auto";

// Creates the product folder on every call; nothing without a home folder or
// when the folder cannot be created.
std::optional<std::filesystem::path> config_file_path();

// The string saved under key; nothing when the file, the document or the
// value is not usable.
std::optional<std::string> load_string_setting(std::string_view key);

// Sets key to value and writes the file whole, keeping every other key of a
// usable document (a failed write is ignored).
void save_setting(std::string_view key, std::string_view value);

// The saved tone, or "auto" whenever no usable value is on disk. Never fails.
Tone load_tone();

// Writes the file whole (a failure is ignored), then replaces the tone in memory.
void set_tone(AppState& state, const Tone& tone);
Tone get_tone(const AppState& state);

}  // namespace sorrelvane
