// Start at login on Linux: an XDG autostart entry,
// ($XDG_CONFIG_HOME or ~/.config)/autostart/<application id>.desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorrelvane::gtk {

// Nothing without a home folder.
std::optional<std::filesystem::path> autostart_entry_path(const std::string& id);

// The Exec value that starts program with no arguments: quoted as one
// argument, then escaped as a desktop-entry string.
std::string desktop_exec_value(const std::filesystem::path& program);

// The program as the entry names it: its bare file name when that is what the
// search path finds first (after resolving links), else its full path.
std::filesystem::path autostart_program(const std::filesystem::path& program, std::string_view search_path);

// TryExec names the program too, so that the session skips the entry once
// the program is uninstalled instead of failing to start it at every login.
std::string autostart_entry(const std::string& name, const std::filesystem::path& program, const std::string& icon);

}  // namespace sorrelvane::gtk
