// SIGTERM, SIGINT and SIGHUP (a logout, `systemctl --user stop`, Ctrl+C in
// the terminal it was started from) end the run as the tray's Quit does:
// through the main loop, never inside the signal's instant, so that a paste
// under way ends first.
#pragma once

#include <functional>

namespace sorrelvane::gtk {

// UI thread, once the main loop runs; for the rest of the run.
void quit_on_signals(std::function<void()> quit);

}  // namespace sorrelvane::gtk
