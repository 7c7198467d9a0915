/*
 * Passes start-up and remote commands on to the hot key, pill, tray and dictation, keeping no
 * state of its own. Only the tray's result reaches the caller of the start-up hook.
 */
#include "app/shell_hooks.h"

#include "app/placement.h"
#include "app/windows.h"

namespace sorrelvane {

Result<void> on_shell_started(HotkeyBinding& hotkey, platform::Shell& shell, Tray& tray, PillSpot pill_spot) {
  bind_starting_chord(hotkey, shell);
  place_pill(shell.window(PILL_WINDOW), pill_spot);
  return tray.create();
}

void handle_remote_command(Tray& tray, Dictation* dictation, platform::RemoteCommand command) {
  switch (command) {
    case platform::RemoteCommand::ShowPill:
      tray.show_pill();
      break;
    case platform::RemoteCommand::Press:
      // The verbs that drive a dictation do nothing when the pointer is null; showing the pill
      // works without one.
      if (dictation) on_dictation_shortcut(*dictation, platform::KeyState::Pressed);
      break;
    case platform::RemoteCommand::Release:
      if (dictation) on_dictation_shortcut(*dictation, platform::KeyState::Released);
      break;
    case platform::RemoteCommand::Toggle:
      if (dictation) on_dictation_toggle(*dictation);
      break;
    case platform::RemoteCommand::Cancel:
      if (dictation) cancel_dictation(*dictation);
      break;
  }
}

}  // namespace sorrelvane
