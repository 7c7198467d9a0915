// Where the user's files live.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace sorrelvane::platform {

// HOME, or the user database's entry when HOME is unset or empty.
std::optional<std::filesystem::path> home_dir();

// The per-user data directory: the XDG data home ($XDG_DATA_HOME when it is
// an absolute path, else ~/.local/share). Nothing without a home folder.
std::optional<std::filesystem::path> data_dir();

// The per-user configuration directory: the XDG config home
// ($XDG_CONFIG_HOME when it is an absolute path, else ~/.config). Nothing
// without a home folder.
std::optional<std::filesystem::path> config_dir();

// The running program's executable, with every symbolic link resolved.
Result<std::filesystem::path> executable_path();

}  // namespace sorrelvane::platform
