#include <X11/Xlib.h>

#include "platform/window_system.h"

namespace sorrelvane::platform {

// Xlib locks nothing unless asked before its first call; a failure leaves it
// as it was, which is all that can be done.
void init_window_system_threads() { static_cast<void>(XInitThreads()); }

}  // namespace sorrelvane::platform
