// The desktop portal's facilities, for Wayland compositors that keep global
// keys and key injection to themselves (KWin; GNOME from 48): the hot key
// through the GlobalShortcuts portal and the paste shortcut through the
// RemoteDesktop portal's keyboard.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "platform/hotkey.h"
#include "platform/key_events.h"

namespace sorrelvane::portal {

// The chord in the shortcuts portal's trigger form: "ALT+space",
// "CTRL+SHIFT+F9", "LOGO+space".
std::string trigger_for(const platform::Chord& chord);

// One shortcut, "dictate", in a portal session whose preferred trigger is
// the chord; Activated is the press, Deactivated the release. Binding again
// replaces the session. Create and destroy it on the UI thread. Errors carry
// the tag "hot key: ".
Result<std::unique_ptr<platform::GlobalHotkey>> open_hotkey();

// Key events on the RemoteDesktop portal's keyboard, as evdev codes. The
// portal session is made on first use and serves the rest of the run. Any
// thread. Errors carry the tag "remote desktop: ".
Result<std::unique_ptr<platform::KeyEvents>> open_key_events();

// Makes that session now, on the portal's thread, so that the first paste
// does not wait for it. Never blocks.
void prepare_key_events();

}  // namespace sorrelvane::portal
