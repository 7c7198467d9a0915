// Start-up: the fixed order in which Sorrelvane builds its state and shell,
// and the start-up hook the shell runs once its event loop starts.
#pragma once

#include <optional>
#include <string>

#include "app/hotkey_binding.h"
#include "app/tray.h"
#include "common/result.h"
#include "dictation/controller.h"
#include "platform/hotkey.h"
#include "platform/remote_control.h"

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

// The start-up hook's body, in this order: bind the hot key (a refused chord
// is shown, not fatal), place the pill, build the tray. A tray that cannot
// be built stops it.
Result<void> on_shell_started(HotkeyBinding& hotkey, platform::Shell& shell, Tray& tray);

// What the running instance does when another process asks it something:
// a second start shows the pill; the key verbs drive the dictation, when
// there is one, as the hot key does.
void handle_remote_command(Tray& tray, Dictation* dictation, platform::RemoteCommand command);

}  // namespace sorrelvane
