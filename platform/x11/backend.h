// The X11 backend's facilities, chosen at start-up on an X11 session (and,
// for the hot key, on a Wayland one whose XWayland hears the keys of X11
// windows).
#pragma once

#include <memory>
#include <optional>

#include "common/result.h"
#include "platform/clipboard.h"
#include "platform/focused_window.h"
#include "platform/hotkey.h"
#include "platform/key_events.h"

namespace sorrelvane::x11 {

// Lets threads that each hold their own X connection run side by side (the
// paste opens one on the pipeline thread while the UI and the hot key use
// theirs). Call it first, before any other X call.
void init_threads();

// The CLIPBOARD selection, served by GTK on the UI thread: its methods wait
// for that thread, so use them from a worker thread while the main loop runs.
// Errors carry the tag "clipboard: ".
Result<std::unique_ptr<platform::Clipboard>> open_clipboard();

// The PRIMARY selection (what was selected last, pasted by a middle click or
// xterm's Shift+Insert), the same way. Errors carry the tag
// "primary selection: ".
Result<std::unique_ptr<platform::Clipboard>> open_primary_selection();

// Key events through XTEST on a connection of their own. Errors carry the
// tag "key events: ".
Result<std::unique_ptr<platform::KeyEvents>> open_key_events();

// The window the keys go to: the window manager's active window, else the
// top-level window with the input focus. Nothing without either, when the
// window went away meanwhile, or when GDK's display is not an X11 one. Asked
// on the UI thread: from a worker thread while the main loop runs.
std::optional<platform::FocusedWindow> focused_window();

// A passive grab on the root window. Create and destroy it on the UI thread.
// Errors carry the tag "hot key: ".
Result<std::unique_ptr<platform::GlobalHotkey>> open_hotkey();

}  // namespace sorrelvane::x11
