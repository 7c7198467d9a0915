// Start-up: the one instance claimed, the session's backends chosen, and one
// run of the program made and run until the user quits.
#pragma once

#include <optional>
#include <string>

#include "platform/hotkey.h"

namespace sorrelvane {

// Exit status when the shell context cannot be built.
inline constexpr int CONTEXT_BUILD_FAILED = 101;
inline constexpr const char* ALREADY_RUNNING = "Sorrelvane is already running";

struct StartupOptions {
  // The global hot-key facility; the session's DesktopBackend's when null.
  platform::GlobalHotkey* hotkey = nullptr;
  // The chord for this run (--hotkey), in place of the saved one.
  std::optional<std::string> chord;
};

// Runs Sorrelvane. Returns the exit status once the user quits and its
// threads are stopped and joined; when it cannot start, after one line on
// standard error; or, when it already runs, with 0 once the running one has
// been asked to show its pill.
int run_sorrelvane(StartupOptions options = {});

}  // namespace sorrelvane
