// The tray's "Microphone" submenu: "Default" and each input device by its
// description, the one in use marked. Choosing one saves it for the next
// recordings; the list follows the devices as they come and go.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "platform/audio_input.h"

namespace sorrelvane {

// Menu ids: this prefix and the device's name ("" for the default device).
inline constexpr std::string_view MICROPHONE_ID_PREFIX = "microphone:";

platform::MenuEntry microphone_menu(const AppState& state);

// Chooses the microphone when id is one of the submenu's entries: in memory,
// in the settings file (in the background) and in the menu. Whether it was
// one. UI thread.
bool handle_microphone_choice(AppHandle app, std::string_view id);

// Keeps the submenu's list current: every list the platform reports reaches
// AppState and the tray on the UI thread. Lives as long as the result.
Result<std::unique_ptr<platform::InputSourceWatch>> follow_input_sources(AppHandle app);

}  // namespace sorrelvane
