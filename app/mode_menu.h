// The tray's "Mode" submenu: how the dictation key is used, held while
// speaking or tapped to start and again to stop, the one in use marked.
#pragma once

#include <string_view>

#include "app/app_state.h"
#include "dictation/key_mode.h"
#include "platform/shell.h"

namespace sorrelvane {

// Menu ids: this prefix and the mode's name ("hold", "toggle").
inline constexpr std::string_view MODE_ID_PREFIX = "mode:";

platform::MenuEntry mode_menu(KeyMode mode);

// Tells the pill the mode ("sv-mode"), whose idle hint words it.
void tell_key_mode(platform::EventSink& page, KeyMode mode);

// Chooses the mode when id is one of the submenu's entries: at once, in the
// settings file (in the background) and on the pill. Whether it was one. UI
// thread.
bool handle_mode_choice(AppState& state, platform::EventSink& page, std::string_view id);

}  // namespace sorrelvane
