// Milestones on standard error, only when SORRELVANE_TRACE is set to a value
// other than "" and "0": what the start-up and latency benchmarks and the
// end-to-end tests time and follow.
// Wall-clock microseconds, so that a script can subtract its own clock.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/diagnostics.h"

namespace sorrelvane {

// Whether a value of SORRELVANE_TRACE (nullptr when unset) turns tracing on.
inline bool trace_enabled_by(const char* value) { return value && *value && std::string_view(value) != "0"; }

inline bool tracing() {
  static const bool enabled = trace_enabled_by(std::getenv("SORRELVANE_TRACE"));
  return enabled;
}

inline void trace(std::string_view milestone) {
  if (!tracing() || milestone.empty()) return;
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  report(std::string(milestone) + " at " + std::to_string(now.count()));
}

}  // namespace sorrelvane
