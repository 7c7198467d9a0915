// The tray's "Cleanup" submenu: built-in, a service (named by where it is)
// or off, the one in use marked; and what "Open Web App" opens: the cleanup
// service's page when one is chosen and answers, else the settings window.
#pragma once

#include <string_view>

#include "app/app_handle.h"

namespace sorrelvane {

// Menu ids: this prefix and the mode's name ("builtin", "service", "off").
inline constexpr std::string_view CLEANUP_ID_PREFIX = "cleanup:";

platform::MenuEntry cleanup_menu(const AppState& state);

// Chooses the cleanup when id is one of the submenu's entries: in memory, in
// the settings file (in the background) and in the menu. Whether it was one.
// UI thread.
bool handle_cleanup_choice(AppHandle app, std::string_view id);

// Opens the chosen service's page in the browser once it answers (the local
// service started for it, off the UI thread); with no service chosen, or
// one that does not answer (said in one line), shows the settings window.
// UI thread.
void open_web_app(AppHandle app);

// Shows the settings window, raised and focused. UI thread.
void show_settings_window(AppHandle app);

}  // namespace sorrelvane
