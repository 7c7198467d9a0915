// The one place the session's window-system backends are chosen: the
// DesktopBackend of the session start-up found.
#pragma once

#include <memory>

#include "app/backend_choice.h"
#include "platform/desktop_backend.h"

namespace sorrelvane {

// The hot key, the clipboards, the paste's key events and the pill's surface
// as `choice` names them.
std::unique_ptr<platform::DesktopBackend> make_desktop_backend(const BackendChoice& choice);

}  // namespace sorrelvane
