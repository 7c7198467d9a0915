// The tray icon "main" and its menu: show or hide the pill, the recent
// results, open the web app, start at login, the hot key, the microphone,
// the cleanup, quit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"

namespace sorrelvane {

// The menu's entries as they should read now, top to bottom.
std::vector<platform::MenuEntry> tray_menu(AppHandle app);

// Builds the menu (the login entry checked only when the login item is
// enabled now) and shows the icon. UI thread; the first error stops it.
Result<void> build_tray(AppHandle app);

// Rebuilds the menu and title from the current state, after anything they
// show changed.
// UI thread; failures are ignored.
void refresh_tray(AppHandle app);

// What a chosen entry does. UI thread; failures are ignored.
void handle_menu_event(AppHandle app, const std::string& id);

}  // namespace sorrelvane
