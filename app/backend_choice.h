// Which of the program's ways to hear the dictation key and to paste suit
// the session it starts in, and what the user must install or bind where
// they fall short.
#pragma once

#include <string>

#include "platform/session.h"

namespace sorrelvane {

// The facilities the text is delivered through. Portal: the compositor's
// clipboard and the RemoteDesktop portal's keyboard. None: the text is only
// put on the clipboard.
enum class PasteRoute { X11, Wayland, Portal, None };

// The global hot-key facility: an X11 key grab, or the GlobalShortcuts
// portal on Wayland desktops that offer it.
enum class HotkeyRoute { X11, Portal };

struct BackendChoice {
  std::string key;  // how the dictation key reaches the program
  HotkeyRoute hotkey_route = HotkeyRoute::X11;
  PasteRoute paste_route = PasteRoute::X11;
  // One sentence naming what to install or bind; empty when nothing is
  // missing. Shown on standard error and on the pill.
  std::string missing;
  // False when the program cannot work in this session at all: it then
  // stops after saying `missing`.
  bool usable = true;
};

BackendChoice choose_backends(const platform::SessionOffers& offers);

// "backends: key x11 hot key, paste x11": the start-up trace line.
std::string backend_trace(const BackendChoice& choice);

}  // namespace sorrelvane
