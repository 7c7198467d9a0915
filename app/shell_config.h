// The shell configuration embedded in the program: product identity, the
// pill window and the settings window, their pages and the application icon.
#pragma once

#include "platform/shell.h"

namespace sorrelvane {

// The application's reverse-DNS identifier; also its name on the session bus,
// and the name of its installed launcher, icon and metainfo (set in CMake).
inline constexpr const char* APP_IDENTIFIER = SORRELVANE_APP_ID;

platform::ShellConfig sorrelvane_shell_config();

}  // namespace sorrelvane
