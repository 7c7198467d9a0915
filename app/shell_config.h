// The shell configuration embedded in the program: product identity, the
// pill window, the page and the application icon.
#pragma once

#include "platform/shell.h"

namespace sorrelvane {

platform::ShellConfig sorrelvane_shell_config();

}  // namespace sorrelvane
