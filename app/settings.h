// The settings file ("config.json" in the product folder) and the two page
// commands that read and change the tone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.h"

namespace sorrelvane {

inline constexpr const char* DEFAULT_TONE = "auto";

// Creates the product folder on every call; nothing without a home folder or
// when the folder cannot be created.
std::optional<std::filesystem::path> config_file_path();

// The whole settings object; nothing when the file is missing, unreadable,
// not a regular file of at most 64 KiB, or not a JSON object. Never fails.
std::optional<nlohmann::json> load_settings();

// The string saved under key, or nothing when it is absent or not a string.
std::optional<std::string> load_string_setting(std::string_view key);

// Stores one key and keeps every other key of the file as it is. A file that
// is not a JSON object is replaced, since this is an explicit change. Written
// whole through a temporary file; false when it could not be written.
bool save_setting(std::string_view key, const nlohmann::json& value);

// The saved tone, or "auto" whenever no usable value is on disk. Never fails.
Tone load_tone();

// Writes the file (a failure is ignored), then replaces the tone in memory.
void set_tone(AppState& state, const Tone& tone);
Tone get_tone(const AppState& state);

}  // namespace sorrelvane
