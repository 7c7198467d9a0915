// The local cleanup service, `sorrelvane-cleanup`: started at the first need
// on a free loopback port, and stopped with the program. Should the program
// be killed, the service ends with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "common/result.h"

namespace sorrelvane {

inline constexpr const char* CLEANUP_SERVICE_PROGRAM = "sorrelvane-cleanup";
inline constexpr std::chrono::seconds CLEANUP_SERVICE_START_TIMEOUT{10};

// `sorrelvane-cleanup` beside the program's own executable, else the first
// one on PATH (absolute entries only).
Result<std::filesystem::path> find_cleanup_service_program();

// The base URL in the line the service prints once it listens,
// "listening on http://HOST:PORT"; nothing for any other line.
std::optional<std::string> listening_address(std::string_view line);

class LocalCleanupService {
 public:
  using ProgramFinder = std::function<Result<std::filesystem::path>()>;
  explicit LocalCleanupService(ProgramFinder find_program = find_cleanup_service_program,
                               std::chrono::milliseconds start_timeout = CLEANUP_SERVICE_START_TIMEOUT)
      : find_program_(std::move(find_program)), start_timeout_(start_timeout) {}
  // Stops the service and waits for it to end.
  ~LocalCleanupService();
  LocalCleanupService(const LocalCleanupService&) = delete;
  LocalCleanupService& operator=(const LocalCleanupService&) = delete;

  // The service's base URL. When it does not run, starts it with
  // `--listen 127.0.0.1:0` and waits up to the start time-out for the line
  // that gives its address; an error when it cannot be started, ends first or
  // says nothing in time. Blocks: any thread but the UI thread.
  Result<std::string> address();

  // Asks a running service to end (SIGTERM); does not wait. It starts again
  // at the next need.
  void stop();

 private:
  enum class State { Stopped, Starting, Running };
  // The thread that starts the service and stays with it until it ends: the
  // service's parent, whose end also ends it.
  void keep(std::filesystem::path program);
  void ended(std::optional<Error> failure);

  ProgramFinder find_program_;
  std::chrono::milliseconds start_timeout_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Stopped;
  pid_t pid_ = 0;
  std::string address_;
  std::optional<Error> failure_;
  bool keeper_running_ = false;
};

}  // namespace sorrelvane
