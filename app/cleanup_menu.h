// The tray's "Cleanup" submenu: built-in, a service (named by where it is)
// or off, the one in use marked; and what "Open Web App" opens: the cleanup
// service's page when one is chosen and answers, else the settings window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "cleanup/cleanup_choice.h"
#include "platform/shell.h"

namespace sorrelvane {

class LocalCleanupService;

// Menu ids: this prefix and the mode's name ("builtin", "service", "off").
inline constexpr std::string_view CLEANUP_ID_PREFIX = "cleanup:";

// The submenu for the saved choice, opened by a line that cannot be chosen
// saying where dictations are cleaned ("Cleanup: on this machine", "Cleanup:
// service at <host>", "Cleanup: off"); with the SORRELVANE_API address that
// overrides it, when one does, named in a last entry that cannot be chosen.
platform::MenuEntry cleanup_menu(const CleanupChoice& saved, const std::optional<std::string>& api_override);

// Chooses the cleanup when id is one of the submenu's entries: in memory and
// in the settings file (in the background). Whether it was one. UI thread.
bool handle_cleanup_choice(AppState& state, std::string_view id);

// Opens the page of the service in effect for the saved choice in the
// browser once it answers (the local service, when there is one, started for
// it off the UI thread); with no service chosen, or one that does not
// answer, shows the settings window. Each failure is told in one line.
// UI thread; the shell and the local service live as long as the program.
void open_web_app(const CleanupChoice& saved, LocalCleanupService* local_service, platform::Shell& shell);

}  // namespace sorrelvane
