// The tray icon "main" and its five-entry menu: show or hide the pill, open
// the web app, start at login, quit.
#pragma once

#include <string>
#include <string_view>

#include "app/app_handle.h"

namespace sorrelvane {

inline constexpr std::string_view TRAY_TOOLTIP = "Sorrelvane — hold ⌥Space to dictate";

// Builds the menu (the login entry checked only when the login item is
// enabled now) and shows the icon. UI thread; the first error stops it.
Result<void> build_tray(AppHandle app);

// What a chosen entry does. UI thread; failures are ignored.
void handle_menu_event(AppHandle app, const std::string& id);

}  // namespace sorrelvane
