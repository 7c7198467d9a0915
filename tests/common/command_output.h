// Test helper: running a shell command and reading its standard output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace sorrelvane {

struct CommandResult {
  int exit_status = -1;  // -1 when the command did not exit by itself
  std::string output;
};

inline CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, count);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

inline std::string command_output(const std::string& command) { return run_command(command).output; }

}  // namespace sorrelvane
