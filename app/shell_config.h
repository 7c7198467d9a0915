// The shell configuration embedded in the program: product identity, the
// pill window, the page and the application icon.
#pragma once

#include "platform/shell.h"

namespace sorrelvane {

// The application's reverse-DNS identifier; also its name on the session bus.
inline constexpr const char* APP_IDENTIFIER = "com.sorrelvane.desktop";

platform::ShellConfig sorrelvane_shell_config();

}  // namespace sorrelvane
