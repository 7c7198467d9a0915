// The tray's "Microphone" submenu: "Default" and each input device by its
// description, the one in use marked. Choosing one saves it for the next
// recordings; the list follows the devices as they come and go.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "common/result.h"
#include "platform/audio_input.h"
#include "platform/shell.h"

namespace sorrelvane {

// Menu ids: this prefix and the device's name ("" for the default device).
inline constexpr std::string_view MICROPHONE_ID_PREFIX = "microphone:";

// The submenu for the chosen device's name among the devices there are;
// "Default" names the device it is now ("Default (Built-in Audio)").
platform::MenuEntry microphone_menu(const std::string& chosen, const std::vector<platform::InputSource>& sources,
                                    const std::string& default_description = {});

// "USB Microphone is not connected — using the default microphone.", while
// the chosen device is missing from a list that has come; else nothing.
std::optional<std::string> missing_microphone_note(const AppState& state);

// Tells the pill, when the chosen device is missing, that the recording
// starting uses the default one. Any thread: it looks on the UI thread.
void tell_if_microphone_missing(const AppState& state, platform::Shell& shell);

// Chooses the microphone when id is one of the submenu's entries: in memory
// and in the settings file (in the background). Whether it was one. UI thread.
bool handle_microphone_choice(AppState& state, std::string_view id);

// Keeps the submenu's list current: every list the platform reports reaches
// AppState on the UI thread. Lives as long as the result.
Result<std::unique_ptr<platform::InputSourceWatch>> follow_input_sources(AppState& state, platform::Shell& shell);

}  // namespace sorrelvane
