// Test helper: the text field of tests/delivery/paste_target.py, running in
// its own process, as the application a paste goes to.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/common/main_loop.h"

namespace sorrelvane {

// The text field of paste_target.py, running in its own process.
class PasteTarget {
 public:
  // `option`: paste_target.py's, such as "--refuse-paste"; `envp`: its
  // environment, this process's without one.
  explicit PasteTarget(const char* script, const char* option = nullptr, char** envp = nullptr) {
    const char* argv[] = {"/usr/bin/python3", script, option, nullptr};
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), envp, G_SPAWN_DO_NOT_REAP_CHILD,
                                  end_with_parent, nullptr, &pid_, nullptr, &out_, nullptr, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~PasteTarget() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  PasteTarget(const PasteTarget&) = delete;
  PasteTarget& operator=(const PasteTarget&) = delete;

  // A test that aborts (a sanitizer's finding) never runs the destructor; a
  // field left running would keep CTest's output pipe open until its time-out.
  // (The signal comes when the creating thread ends: make it on the test's
  // main thread.)
  static void end_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

  bool wait_until_focused() {
    return run_main_loop_until(
        [&] {
          read_lines();
          return ready_;
        },
        20000);
  }
  // Waits for the paste shortcut, then for the content.
  bool wait_for_paste(const std::string& text) {
    return run_main_loop_until(
        [&] {
          read_lines();
          return pastes_ > 0 && text_ == text;
        },
        5000);
  }
  int pastes() {
    read_lines();
    return pastes_;
  }
  const std::string& text() {
    read_lines();
    return text_;
  }

 private:
  void read_lines() {
    char buffer[4096];
    ssize_t count = 0;
    while (out_ >= 0 && (count = read(out_, buffer, sizeof buffer)) > 0) pending_.append(buffer, count);
    for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
      const std::string line = pending_.substr(0, end);
      if (line == "ready") ready_ = true;
      if (line == "paste") ++pastes_;
      if (line.starts_with("text:")) text_ = line.substr(5);
    }
  }

  GPid pid_ = 0;
  int out_ = -1;
  std::string pending_;
  bool ready_ = false;
  int pastes_ = 0;
  std::string text_;
};

}  // namespace sorrelvane
