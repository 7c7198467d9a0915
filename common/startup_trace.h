// Start-up milestones on standard error, only when SORRELVANE_TRACE_STARTUP is
// set: what the start-up benchmark times. Wall-clock microseconds, so that a
// script can subtract its own launch time.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace sorrelvane {

inline void trace_startup(const char* milestone) {
  static const bool enabled = std::getenv("SORRELVANE_TRACE_STARTUP") != nullptr;
  if (!enabled) return;
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::fprintf(stderr, "sorrelvane: %s at %lld\n", milestone, static_cast<long long>(now.count()));
}

}  // namespace sorrelvane
