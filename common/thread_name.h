// Names the calling thread, as `top -H`, `ps -L`, debuggers and
// bench/threads.sh show it. Linux keeps at most 15 characters.
#pragma once

#include <pthread.h>

namespace sorrelvane {

inline void name_this_thread(const char* name) { (void)pthread_setname_np(pthread_self(), name); }

}  // namespace sorrelvane
