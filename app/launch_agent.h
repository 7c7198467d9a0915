// The property list of a per-user launch agent (~/Library/LaunchAgents) that
// starts the program at login. Pure text, so the macOS backend only has to
// place it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sorrelvane {

// launchd execs the first program argument, and a bundle folder cannot be
// executed: an ".app" program is started through /usr/bin/open instead.
std::string launch_agent_plist(std::string_view label, const std::filesystem::path& program);

}  // namespace sorrelvane
