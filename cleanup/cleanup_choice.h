// Which cleanup a dictation gets: the built-in rules on this machine, a
// cleanup service, or none. SORRELVANE_API overrides the saved choice.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cleanup/clean_text.h"
#include "cleanup/cleaned_text.h"
#include "common/result.h"
#include "common/http.h"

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

// The choice with SORRELVANE_API applied: a service at that base URL.
CleanupChoice choice_in_effect(CleanupChoice saved);

// The base URL of the local service, started at the first need; an error
// when it cannot be started.
using LocalService = std::function<Result<std::string>()>;

// The raw transcript cleaned as chosen (SORRELVANE_API applied). Never fails:
// off gives the text as heard without a request; built-in, the rules' text;
// a service, its rewrite, or, when it fails, the rules' text after one
// "sorrelvane: " line that says why. A service without a URL is the local
// one, from `local` (none: there is no local service here).
CleanedText clean(std::string_view raw, std::string_view tone, const CleanupChoice& choice,
                  const LocalService& local = {}, const http::Options& options = cleanup_http_options());

// What a failed service leaves: the rules' text, or the raw text should the
// rules leave nothing of it.
CleanedText rules_instead_of_service(std::string_view raw, std::string_view tone);

}  // namespace sorrelvane
