// The native commands the pill page may invoke: "set_tone" and "get_tone";
// and, for its window, "fit_pill" and "pill_focus".
#pragma once

#include <cstddef>
#include <string_view>

#include "app/app_state.h"
#include "app/placement.h"
#include "platform/shell.h"

namespace sorrelvane {

// The tone the page shows while cleanup is off: choosing it turns cleanup
// off, choosing another tone then turns the built-in cleanup on.
inline constexpr std::string_view OFF_TONE = "off";

// The longest tone "set_tone" takes, in Unicode characters.
inline constexpr size_t MAX_TONE_CHARACTERS = 64;

// Not handled for any other name. "set_tone" without a string "tone", or
// with one longer than MAX_TONE_CHARACTERS, is rejected before the tone is
// touched.
platform::CommandReply handle_page_command(AppState& state, std::string_view name, const nlohmann::json& args);

// The tone the pill shows: OFF_TONE while cleanup is off, else the tone.
std::string shown_tone(const AppState& state);

// Tells the pill the tone it shows ("sv-tone"), after the cleanup changed
// elsewhere.
void announce_tone(const AppState& state, platform::EventSink& page);

// "fit_pill" {"height": logical pixels}: the pill's window takes that height,
// growing upwards from its spot (placement.h). "pill_focus" {"take": bool}:
// takes the keyboard focus, or gives it back. UI thread; not handled for any
// other name. No pill window: they fail.
platform::CommandReply handle_pill_command(platform::Window* pill, std::string_view name, const nlohmann::json& args,
                                           PillSpot spot = {});

}  // namespace sorrelvane
