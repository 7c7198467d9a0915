// Files written whole.
#pragma once

#include <filesystem>
#include <string>

namespace sorrelvane {

// Writes beside the target and renames over it, so a crash or a full disk
// never leaves a truncated file behind. False on any failure.
bool replace_file_atomically(const std::filesystem::path& path, const std::string& bytes);

}  // namespace sorrelvane
