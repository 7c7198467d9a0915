// Which program made an X window, as the server knows it (the X-Resource
// extension): the connection that created it and that connection's process.
// A program may read the clipboard through a window of its own other than
// the one that has the focus, or through a second connection.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <optional>

namespace sorrelvane::x11 {

struct ClientIdentity {
  // The resource base of the connection that created the window.
  XID client = 0;
  // Its process, where the server can tell (a local connection).
  std::optional<pid_t> pid{};
};

// Nothing without the extension (1.2) or once the window is gone. Call under
// an error trap of the display's own.
std::optional<ClientIdentity> client_of(Display* display, XID window);

// The same connection, or two connections of one process.
bool same_program(const ClientIdentity& a, const ClientIdentity& b);

}  // namespace sorrelvane::x11
