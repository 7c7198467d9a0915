// Start-up: the fixed order in which Sorrelvane builds its state and shell,
// and the start-up hook the shell runs once its event loop starts.
#pragma once

#include <functional>

#include "app/app_handle.h"
#include "common/result.h"
#include "platform/hotkey.h"

namespace sorrelvane {

inline constexpr const char* DICTATION_CHORD = "Alt+Space";
// Exit status when the shell context cannot be built.
inline constexpr int CONTEXT_BUILD_FAILED = 101;

// Receives every press and release of the dictation chord on the UI thread.
using ShortcutHandler = std::function<void(AppHandle app, platform::KeyState state)>;

struct StartupOptions {
  // The global hot-key facility; the platform's own when null.
  platform::GlobalHotkey* hotkey = nullptr;
};

// Runs Sorrelvane. Returns only when it cannot start, with the exit status,
// after one line on standard error.
int run_sorrelvane(StartupOptions options = {});

// The start-up hook's body, in this order: register the hot key, place the
// pill, build the tray. The first error stops it.
Result<void> on_shell_started(AppHandle app, platform::GlobalHotkey* hotkey, ShortcutHandler on_shortcut);

}  // namespace sorrelvane
