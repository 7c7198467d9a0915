// Which of the program's ways to hear the dictation key and to paste suit
// the session it starts in, and what the user must install or bind where
// they fall short.
#pragma once

#include <string>

#include "platform/session.h"
#include "platform/shell.h"

namespace sorrelvane {

// The facilities the text is delivered through. Portal: the compositor's
// clipboard and the RemoteDesktop portal's keyboard. PortalClipboard: that
// keyboard with the clipboard set through the Clipboard portal in the same
// session (GNOME). None: the text is only put on the clipboard.
enum class PasteRoute { X11, Wayland, Portal, PortalClipboard, None };

// The global hot-key facility: an X11 key grab, or the GlobalShortcuts
// portal on Wayland desktops that offer it. None: without an X server or
// the portal, the key arrives only through the verbs.
enum class HotkeyRoute { X11, Portal, None };

struct BackendChoice {
  std::string key;  // how the dictation key reaches the program
  HotkeyRoute hotkey_route = HotkeyRoute::X11;
  PasteRoute paste_route = PasteRoute::X11;
  platform::PillSurface pill = platform::PillSurface::X11Window;
  // One sentence naming what to install or bind; empty when nothing is
  // missing. Shown on standard error and on the pill.
  std::string missing;
  // False when the program cannot work in this session at all: it then
  // stops after saying `missing`.
  bool usable = true;
};

// `layer_surface_built`: whether the pill can be a layer surface at all
// (platform::can_show_layer_surface()).
BackendChoice choose_backends(const platform::SessionOffers& offers, bool layer_surface_built);

// "backends: key x11 hot key, paste x11, pill x11 window": the start-up trace line.
std::string backend_trace(const BackendChoice& choice);

}  // namespace sorrelvane
