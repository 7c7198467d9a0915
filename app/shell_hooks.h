// What the running program does once its shell runs and when another
// process asks it something; start-up calls them, and tests call them alone.
#pragma once

#include "app/hotkey_binding.h"
#include "app/placement.h"
#include "app/tray.h"
#include "common/result.h"
#include "dictation/controller.h"
#include "platform/remote_control.h"
#include "platform/shell.h"

namespace sorrelvane {

// The start-up hook's body, in this order: bind the hot key (a refused chord
// is shown, not fatal), place the pill (at the user's spot, if any), build
// the tray. A tray that cannot be built stops it.
Result<void> on_shell_started(HotkeyBinding& hotkey, platform::Shell& shell, Tray& tray, PillSpot pill_spot = {});

// What the running instance does when another process asks it something:
// a second start shows the pill; the key verbs drive the dictation, when
// there is one, as the hot key does, and `cancel` cancels the one under way.
void handle_remote_command(Tray& tray, Dictation* dictation, platform::RemoteCommand command);

}  // namespace sorrelvane
