// Test helper: running a shell command and reading its standard output.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

struct MeasuredRun {
  int exit_status = -1;  // -1 when the program did not exit by itself
  long peak_rss_kib = 0;
  std::string output;
  std::string errors;
};

// Runs a program (no shell) and measures its peak resident memory, as the
// kernel reports it for the ended child.
inline MeasuredRun run_measured(std::vector<std::string> argv) {
  MeasuredRun run;
  char out_name[] = "/tmp/sorrelvane-run-XXXXXX";
  char err_name[] = "/tmp/sorrelvane-err-XXXXXX";
  const int out = ::mkstemp(out_name), err = ::mkstemp(err_name);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1), ::dup2(err, 2);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  run.peak_rss_kib = usage.ru_maxrss;
  for (auto [fd, text] : {std::pair{out, &run.output}, std::pair{err, &run.errors}}) {
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text->append(buffer, static_cast<size_t>(n));
    ::close(fd);
  }
  ::unlink(out_name), ::unlink(err_name);
  return run;
}

}  // namespace sorrelvane
