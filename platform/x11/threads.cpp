#include <X11/Xlib.h>

#include "platform/x11/backend.h"

namespace sorrelvane::x11 {

// Xlib locks nothing unless asked before its first call; a failure leaves it
// as it was, which is all that can be done.
void init_threads() { static_cast<void>(XInitThreads()); }

}  // namespace sorrelvane::x11
