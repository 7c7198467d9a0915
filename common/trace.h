// Milestones on standard error, only when SORRELVANE_TRACE is set to a value
// other than "" and "0": what the start-up and latency benchmarks and the
// end-to-end tests time and follow.
// Wall-clock microseconds, so that a script can subtract its own clock.
// Each is "<milestone> at <µs>", or with SORRELVANE_TRACE=json one JSON
// object, {"trace":"<milestone>","us":<µs>}, which a script parses without
// guessing where free text ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/diagnostics.h"

namespace sorrelvane {

// Whether a value of SORRELVANE_TRACE (nullptr when unset) turns tracing on.
inline bool trace_enabled_by(const char* value) { return value && *value && std::string_view(value) != "0"; }

// Whether it asks for the JSON form.
inline bool trace_as_json_by(const char* value) { return value && std::string_view(value) == "json"; }

// One milestone's line, after the "sorrelvane: " of every report.
inline std::string trace_line(std::string_view milestone, int64_t us, bool json) {
  if (!json) return std::string(milestone) + " at " + std::to_string(us);
  std::string line = "{\"trace\":\"";
  for (const char c : milestone) {
    if (c == '"' || c == '\\') {
      line += '\\';
      line += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      line += escaped;
    } else {
      line += c;
    }
  }
  return line + "\",\"us\":" + std::to_string(us) + "}";
}

inline bool tracing() {
  static const bool enabled = trace_enabled_by(std::getenv("SORRELVANE_TRACE"));
  return enabled;
}

inline void trace(std::string_view milestone) {
  if (!tracing() || milestone.empty()) return;
  static const bool json = trace_as_json_by(std::getenv("SORRELVANE_TRACE"));
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  report(trace_line(milestone, now.count(), json));
}

}  // namespace sorrelvane
