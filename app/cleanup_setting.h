// The cleanup setting: which cleanup dictations get ("cleanup": "builtin",
// "service" or "off"), the service's address ("cleanup_url"; "" for the local
// service) and a team service's token ("cleanup_token_file"), in the settings
// file; and the page commands "get_cleanup" and "set_cleanup".
#pragma once

#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/settings.h"
#include "cleanup/cleanup_choice.h"
#include "cleanup/service_url.h"
#include "common/result.h"
#include "platform/shell.h"

namespace sorrelvane {

// The saved choice; built-in whenever no usable value is on disk. The token
// is read from its file (at most 4 KiB, white space trimmed); one that cannot
// be read is left out after one line on standard error.
CleanupChoice saved_cleanup_choice(const Settings& settings);

// Where the service is, for people: "the local service", or the URL's host
// followed by " — text leaves this machine" when it is not this machine.
std::string service_place(const CleanupChoice& choice);

// Replaces the choice in memory (used from the next dictation on), then has
// the file written in the background. The token stays as loaded.
void set_cleanup_choice(AppState& state, CleanupMode mode, std::string service_url);

// "get_cleanup": {"mode", "url", "override"} (override: SORRELVANE_API, or
// null). "set_cleanup" {"mode", "url"}: the mode one of the three names, the
// URL as checked_service_url takes it (absent: unchanged); refused with the
// reason before anything changes. Not handled for any other name.
platform::CommandReply handle_cleanup_command(AppState& state, std::string_view name, const nlohmann::json& args);

}  // namespace sorrelvane
