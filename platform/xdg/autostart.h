// Start at login on Linux: an XDG autostart entry,
// ($XDG_CONFIG_HOME or ~/.config)/autostart/<name>.desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorrelvane::gtk {

// Nothing without a home folder.
std::optional<std::filesystem::path> autostart_entry_path(const std::string& name);

// The Exec value that starts program with no arguments: quoted as one
// argument, then escaped as a desktop-entry string.
std::string desktop_exec_value(const std::filesystem::path& program);

// The program as the entry names it: its bare file name when that is what the
// search path finds first (after resolving links), else its full path.
std::filesystem::path autostart_program(const std::filesystem::path& program, std::string_view search_path);

std::string autostart_entry(const std::string& name, const std::filesystem::path& program, const std::string& icon);

}  // namespace sorrelvane::gtk
