// Test helper: a child program with extra environment variables, its standard
// output and error captured in files. Killed (TERM) when dropped.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/eventually.h"
#include "tests/common/test_files.h"

namespace sorrelvane {

class ChildProcess {
 public:
  // env: variables to set; an empty optional unsets one.
  ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env,
               const std::filesystem::path& output_folder)
      : out_(output_folder / "stdout"), err_(output_folder / "stderr") {
    std::filesystem::create_directories(output_folder);
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : env) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
      // A child whose output cannot be kept fails rather than run unseen.
      if (!std::freopen(out_.c_str(), "w", stdout) || !std::freopen(err_.c_str(), "w", stderr)) std::_Exit(126);
      std::vector<char*> args;
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      std::_Exit(127);
    }
  }
  ~ChildProcess() {
    if (!status_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const { return read_text_file(out_); }
  std::string errors() const { return read_text_file(err_); }

  // The wait status once the child has ended within the limit.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    eventually(
        [&] {
          int status = 0;
          if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
          return status_.has_value();
        },
        limit);
    return status_;
  }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace sorrelvane
