// The answer to a command line that is not understood: one line that names
// the word at fault and points to the help, and exit status 2.
#pragma once

#include <string>
#include <string_view>

#include "common/diagnostics.h"

namespace sorrelvane {

inline constexpr int COMMAND_LINE_REFUSED = 2;

inline int refuse_command_line(std::string_view problem) {
  report(std::string(problem) + "; see sorrelvane --help");
  return COMMAND_LINE_REFUSED;
}

}  // namespace sorrelvane
