// Which cleanup a dictation gets: the built-in rules on this machine, a
// cleanup service, or none. SORRELVANE_API overrides the saved choice.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorrelvane {

enum class CleanupMode { BuiltIn, Service, Off };

struct CleanupChoice {
  CleanupMode mode = CleanupMode::BuiltIn;
  // Service only: its base URL; "" stands for the local service, which the
  // desktop program starts and fills in before cleaning.
  std::string service_url;
  // Sent as a bearer token to the service when not empty.
  std::string token;
  bool operator==(const CleanupChoice&) const = default;
};

// The names the settings file uses: "builtin", "service", "off".
std::string_view cleanup_mode_name(CleanupMode mode);
std::optional<CleanupMode> cleanup_mode_from_name(std::string_view name);

// SORRELVANE_API when it is set and valid UTF-8, used exactly as it is. Read
// on every call.
std::optional<std::string> cleanup_api_override();

// The choice with SORRELVANE_API applied: a service at that base URL, unless
// cleanup is off, which keeps the text on this machine whatever is set.
CleanupChoice choice_in_effect(CleanupChoice saved);

}  // namespace sorrelvane
