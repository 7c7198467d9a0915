// The window system's facilities as one kind of session offers them (X11, a
// wlroots compositor, a compositor reached through the desktop portals, or
// one that lets no program press keys): how the dictation key is heard, which
// clipboard and key events a paste goes through, and the pill's surface.
// Start-up makes one from the session it finds; the rest of the program asks
// it and never a window-system backend by name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <optional>

#include "common/result.h"
#include "platform/clipboard.h"
#include "platform/focused_window.h"
#include "platform/hotkey.h"
#include "platform/key_events.h"
#include "platform/shell.h"

namespace sorrelvane::platform {

// What the pill says of a desktop's own dialog: `asking`, what it asks, for
// as long as it may be open (empty once it has closed), and `outcome`, a
// note to read once when the answer changes something.
struct DialogNews {
  std::string asking{};
  std::string outcome{};
};

class DesktopBackend {
 public:
  virtual ~DesktopBackend() = default;

  // Create and destroy it on the UI thread. Errors carry the tag "hot key: ".
  virtual Result<std::unique_ptr<GlobalHotkey>> open_hotkey() const = 0;

  // The clipboard the text is pasted through. Any thread. Errors carry the
  // tag "clipboard: ".
  virtual Result<std::unique_ptr<Clipboard>> open_clipboard() const = 0;
  // The selection Shift+Insert pastes in xterm and URxvt: X11's PRIMARY.
  // Only asked for a window the session names, so only on X11. Errors
  // carry the tag "primary selection: ".
  virtual Result<std::unique_ptr<Clipboard>> open_primary_selection() const {
    return make_error("primary selection: none on this session");
  }
  // Opens the paste shortcut's key events, for each paste once the text is
  // on the clipboard. Empty where nothing can press keys in other windows:
  // the text is then only left on the clipboard.
  virtual KeyEventsFactory key_events() const = 0;
  // The window the paste's keys would go to, as far as the session tells a
  // program: X11 names it; Wayland shows no client another's windows, so
  // there it is nothing. From a worker thread while the main loop runs (X11
  // asks on the UI thread), or on the UI thread.
  virtual std::optional<FocusedWindow> focused_window() const { return std::nullopt; }
  // Readies now what the first paste would otherwise wait for.
  virtual void prepare_key_events() const {}
  // Where the desktop shows the user a dialog of its own before a facility
  // works (GNOME asks once for the key and once whether the program may send
  // keys), `tell` receives, on any thread, what the pill is to say of it.
  // Call once the shell runs.
  virtual void explain_desktop_dialogs(std::function<void(const DialogNews&)> tell) const {
    static_cast<void>(tell);
  }

  virtual PillSurface pill_surface() const = 0;
  // The clipboard the program's own windows copy to (the tray's results):
  // that of the window system the pill is shown through.
  virtual Result<std::unique_ptr<Clipboard>> open_window_clipboard() const = 0;
};

}  // namespace sorrelvane::platform
