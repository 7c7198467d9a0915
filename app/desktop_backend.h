// The one place the session's window-system backends are chosen: the
// DesktopBackend of the session start-up found.
#pragma once

#include <memory>

#include "app/backend_choice.h"
#include "platform/desktop_backend.h"

namespace sorrelvane {

namespace portal {
enum class RemoteDesktopGrant;
}

// Where a paste on GNOME sets the text: through the Clipboard portal in the
// RemoteDesktop session whose keyboard presses Ctrl+V, when the desktop gave
// that session the clipboard; otherwise on the X11 clipboard, which mutter
// hands to Wayland windows (the pill is an XWayland client), so the portal's
// Ctrl+V still pastes it, or, with no keyboard either, it waits there.
enum class PortalClipboardRoute { Portal, XWayland };
PortalClipboardRoute portal_clipboard_route(portal::RemoteDesktopGrant grant);

// The hot key, the clipboards, the paste's key events and the pill's surface
// as `choice` names them.
std::unique_ptr<platform::DesktopBackend> make_desktop_backend(const BackendChoice& choice);

}  // namespace sorrelvane
