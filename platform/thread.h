// Threads whose stack size the program chooses.
#pragma once

#include <cstddef>
#include <functional>

namespace sorrelvane::platform {

// Runs fn on a new thread with a stack of stack_bytes and waits for it to
// end. False, without running fn, when no such thread can be started.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace sorrelvane::platform
