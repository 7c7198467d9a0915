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
  std::string missing{};
  // Wayland without the shortcuts portal: the key reaches the program in
  // every window only through `sorrelvane press` and `release`, bound in the
  // compositor, so which key dictates is the user's own binding.
  bool key_bound_in_compositor = false;
  // `missing` without the advice to bind the key: what is still said once a
  // press has come through a command, which shows that a binding exists.
  std::string missing_once_key_heard{};
  // False when the program cannot work in this session at all: it then
  // stops after saying `missing`.
  bool usable = true;
};

// `layer_surface_built`: whether the pill can be a layer surface at all
// (platform::can_show_layer_surface()).
BackendChoice choose_backends(const platform::SessionOffers& offers, bool layer_surface_built);

// What the session lacks, as the start-up line and the pill say it: once a
// press has ever come through a command, without the advice to bind the key.
const std::string& missing_now(const BackendChoice& choice, bool command_press_heard);

// "backends: key x11 hot key, paste x11, pill x11 window": the start-up trace line.
std::string backend_trace(const BackendChoice& choice);

}  // namespace sorrelvane
