// The window system as the whole process shares it.
#pragma once

namespace sorrelvane::platform {

// Lets threads that each hold their own window-system connection run side by
// side (the paste opens one on the pipeline thread while the UI and the hot
// key use theirs). Call it first, before any other window-system call.
void init_window_system_threads();

}  // namespace sorrelvane::platform
