// Milestones on standard error, only when SORRELVANE_TRACE is set: what the
// start-up and latency benchmarks and the end-to-end tests time and follow.
// Wall-clock microseconds, so that a script can subtract its own clock.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/diagnostics.h"

namespace sorrelvane {

inline bool tracing() {
  static const bool enabled = std::getenv("SORRELVANE_TRACE") != nullptr;
  return enabled;
}

inline void trace(std::string_view milestone) {
  if (!tracing() || milestone.empty()) return;
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  report(std::string(milestone) + " at " + std::to_string(now.count()));
}

}  // namespace sorrelvane
