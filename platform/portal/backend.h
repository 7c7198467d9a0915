// The desktop portal's facilities, for Wayland compositors that keep global
// keys and key injection to themselves (KWin; GNOME from 48): the hot key
// through the GlobalShortcuts portal and the paste shortcut through the
// RemoteDesktop portal's keyboard.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/clipboard.h"
#include "platform/hotkey.h"
#include "platform/key_events.h"

namespace sorrelvane::portal {

// The chord in the shortcuts portal's trigger form: "ALT+space",
// "CTRL+SHIFT+F9", "LOGO+space".
std::string trigger_for(const platform::Chord& chord);

// The trigger a desktop describes, in the program's own words: GNOME's
// "Press <Alt>space" and KDE's "Alt+Space" both read "Alt+Space". A
// description that names no chord stays as the desktop wrote it.
std::string trigger_label(std::string_view description);

// One shortcut, "dictate", in a portal session whose preferred trigger is
// the chord; Activated is the press, Deactivated the release. Binding again
// replaces the session. Create and destroy it on the UI thread. Errors carry
// the tag "hot key: ".
Result<std::unique_ptr<platform::GlobalHotkey>> open_hotkey();

// Key events on the RemoteDesktop portal's keyboard, as evdev codes. The
// portal session is made on first use and serves the rest of the run. Any
// thread. Errors carry the tag "remote desktop: ".
Result<std::unique_ptr<platform::KeyEvents>> open_key_events();

// The clipboard through the Clipboard portal, in that same session: for
// desktops that let no client set the clipboard without the focus (GNOME).
// Opening it has the session ask for the clipboard when it starts. Errors
// carry the tag "clipboard portal: ".
Result<std::unique_ptr<platform::Clipboard>> open_clipboard();

// Where the desktop asks the user before it lets a program send keys (GNOME's
// "Allow Remote Interaction"), its answer is kept: `token` is the one kept by
// an earlier run ("" for none), and `keep` receives each new one (any thread
// but the UI's). Call before the first paste.
void remember_remote_desktop_leave(std::string token, std::function<void(const std::string&)> keep);

// What the desktop lets the run's RemoteDesktop session do. Asking makes the
// session when there is none, which may show the desktop's dialog and wait
// for the user's answer; a session the user declined is asked for again
// only here, so one paste shows the dialog once. Any thread but the UI's.
enum class RemoteDesktopGrant { Nothing, Keyboard, KeyboardAndClipboard };
RemoteDesktopGrant remote_desktop_grant();

// The desktop's own dialogs on the way to the key and the paste, as the
// user meets them: GNOME's "Add Keyboard Shortcuts" while the key is bound
// the first time, and its "Remote Desktop" dialog ("Allow Remote
// Interaction") at the first paste.
enum class DesktopDialog {
  ShortcutsAsked,          // may be open now
  ShortcutsDeclined,       // answered, and no key bound
  RemoteInteractionAsked,  // may be open now
  Answered                 // the one asked closed, its leave given
};
// `tell` receives each on the portal's thread; a dialog that opened before
// it was set is told at once.
void watch_desktop_dialogs(std::function<void(DesktopDialog)> tell);

// Makes that session now, on the portal's thread, so that the first paste
// does not wait for it. Never blocks.
void prepare_key_events();

}  // namespace sorrelvane::portal
