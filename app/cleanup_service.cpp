/*
 * Runs the cleanup program as a child process and learns its address from the first line it
 * prints. address() starts a detached keeper thread when the state is Stopped; there keep() spawns
 * the child, reads its output through a pipe, reaps it and calls ended(), which returns the state
 * to Stopped. State, pid, address and failure are shared under one mutex, and changed_ wakes
 * waiting callers and the destructor. The keeper works on this object through a plain pointer, so
 * the destructor has to outwait it.
 */
#include "app/cleanup_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "common/thread_name.h"
#include "platform/paths.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LISTENING = "listening on ";

bool is_executable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0 && !fs::is_directory(path); }

std::optional<fs::path> on_search_path(std::string_view search_path) {
  // The bound is <= so that an empty last entry is visited too; empty entries are not absolute and
  // are passed over. "/a::/b" (6 characters) gives "/a", "" and "/b", then start is 7 and the loop
  // ends.
  for (size_t start = 0; start <= search_path.size();) {
    const size_t end = std::min(search_path.find(':', start), search_path.size());
    const fs::path folder(search_path.substr(start, end - start));
    start = end + 1;
    if (folder.is_absolute() && is_executable(folder / CLEANUP_SERVICE_PROGRAM)) return folder / CLEANUP_SERVICE_PROGRAM;
  }
  return std::nullopt;
}

struct Child {
  pid_t pid;
  int output;  // the read end of its standard output
};

// The program with its standard output on a pipe; standard error is ours.
Result<Child> spawn(const fs::path& program, const std::vector<std::string>& arguments) {
  // Built before the fork, since allocating in the child of a threaded process could deadlock. The
  // pointers borrow from arguments, which must stay unchanged until exec.
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int pipe_ends[2];
  // Close-on-exec keeps both pipe ends out of the service; the copy that dup2 puts on standard
  // output does not inherit the flag.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return make_error("cannot make a pipe");
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe in the child of a threaded process, up to exec.
    ::dup2(pipe_ends[1], STDOUT_FILENO);
#ifdef __linux__
    // The parent is this thread, which lives as long as the service does;
    // when the program ends, however it ends, so does the service.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    // The death signal covers a parent that ends after prctl. One that ended before it shows here
    // as a changed parent pid.
    if (::getppid() != parent) ::_exit(127);
    // What this thread blocks or the program ignores is not the service's.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  if (pid < 0) {
    ::close(pipe_ends[0]);
    return make_error("cannot start " + program.string());
  }
  return Child{pid, pipe_ends[0]};
}

std::string exit_description(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

Result<fs::path> find_cleanup_service_program() {
  auto executable = platform::executable_path();
  if (executable && is_executable(executable.value().parent_path() / CLEANUP_SERVICE_PROGRAM))
    return executable.value().parent_path() / CLEANUP_SERVICE_PROGRAM;
  const char* search_path = std::getenv("PATH");
  if (auto found = on_search_path(search_path ? search_path : "")) return *found;
  return make_error(std::string(CLEANUP_SERVICE_PROGRAM) + " is neither beside the program nor on PATH");
}

std::optional<std::string> listening_address(std::string_view line) {
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with(LISTENING)) return std::nullopt;
  const std::string_view url = line.substr(LISTENING.size());
  if (!url.starts_with("http://") || url.size() == 7 || url.find(' ') != std::string_view::npos) return std::nullopt;
  return std::string(url);
}

LocalCleanupService::~LocalCleanupService() {
  stop();
  std::unique_lock lock(mutex_);
  // Returning earlier would destroy the mutex and members the detached keeper still uses. ended()
  // clears the flag with the lock held.
  changed_.wait(lock, [&] { return !keeper_running_; });
}

Result<std::string> LocalCleanupService::address() {
  std::unique_lock lock(mutex_);
  if (state_ == State::Stopped) {
    // The lock is held from the state check to the wait below, so one caller starts the keeper and
    // others arriving meanwhile wait for the same outcome.
    auto program = find_program_();
    if (!program) return program.error();
    state_ = State::Starting;
    // ended() keeps a failure that is already set, so one from an earlier run would hide the
    // reason for this one.
    failure_.reset();
    keeper_running_ = true;
    try {
      std::thread([this, path = std::move(program).value()] {
        name_this_thread("sv-cleanup-svc");
        keep(path);
      }).detach();
    } catch (const std::system_error&) {
      state_ = State::Stopped;
      keeper_running_ = false;
      return make_error("cannot start the cleanup service's thread");
    }
  }
  // Waiting releases the lock, which the keeper needs to report. After a time-out the state stays
  // Starting until the keeper has reaped the child, so a new call waits for that instead of
  // starting a second service.
  if (!changed_.wait_for(lock, start_timeout_, [&] { return state_ != State::Starting; })) {
    if (pid_) ::kill(pid_, SIGTERM);
    return make_error(std::string(CLEANUP_SERVICE_PROGRAM) + " gave no address within " +
                      std::to_string(start_timeout_.count()) + " ms");
  }
  if (state_ == State::Running) return address_;
  return failure_.value_or(make_error(std::string(CLEANUP_SERVICE_PROGRAM) + " ended"));
}

void LocalCleanupService::stop() {
  std::lock_guard lock(mutex_);
  // The check matters: kill with pid 0 would signal the program's own process group.
  if (pid_) ::kill(pid_, SIGTERM);
}

void LocalCleanupService::keep(fs::path program) {
  auto child = spawn(program, {program.string(), "--listen", "127.0.0.1:0"});
  if (!child) return ended(child.error());
  {
    std::lock_guard lock(mutex_);
    pid_ = child.value().pid;
  }
  // Read to the end, so the service never writes into a closed pipe.
  FILE* output = ::fdopen(child.value().output, "r");
  if (!output) ::close(child.value().output);
  char* line = nullptr;
  size_t capacity = 0;
  for (bool first = true; output && ::getline(&line, &capacity, output) > 0; first = false) {
    // Later lines are read and dropped; left unread, they could fill the pipe and block the
    // service.
    if (!first) continue;
    std::lock_guard lock(mutex_);
    if (auto url = listening_address(line)) {
      address_ = *url;
      state_ = State::Running;
    } else {
      // The state stays Starting, so callers woken here go back to waiting until ended() sets
      // Stopped, and then return this failure.
      failure_ = make_error(std::string(CLEANUP_SERVICE_PROGRAM) + " said something else than where it listens");
      ::kill(pid_, SIGTERM);
    }
    changed_.notify_all();
  }
  std::free(line);
  if (output) ::fclose(output);
  int status = 0;
  ::waitpid(child.value().pid, &status, 0);
  ended(make_error(std::string(CLEANUP_SERVICE_PROGRAM) + " " + exit_description(status)));
}

// The failure stays the first one found: an exit after a bad first line is
// not news.
void LocalCleanupService::ended(std::optional<Error> failure) {
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = std::move(failure);
  pid_ = 0;
  state_ = State::Stopped;
  address_.clear();
  keeper_running_ = false;
  changed_.notify_all();
}

}  // namespace sorrelvane
