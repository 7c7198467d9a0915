// Diagnostics: single lines on standard error, each beginning "sorrelvane: ".
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace sorrelvane {

// One write per line, so lines from different threads never interleave.
inline void report(std::string_view message) {
  std::string line = "sorrelvane: ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace sorrelvane
