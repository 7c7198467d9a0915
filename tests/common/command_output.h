// Test helper: the standard output of a shell command.
#pragma once

#include <cstdio>
#include <string>

namespace sorrelvane {

inline std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  for (size_t count; (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, count);
  pclose(pipe);
  return output;
}

}  // namespace sorrelvane
