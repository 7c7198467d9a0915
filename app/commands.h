// The native commands the pill page may invoke: "set_tone" and "get_tone".
#pragma once

#include <string_view>

#include "app/app_state.h"
#include "platform/shell.h"

namespace sorrelvane {

// Not handled for any other name. "set_tone" without a string "tone" is
// rejected before the tone is touched.
platform::CommandReply handle_page_command(AppState& state, std::string_view name, const nlohmann::json& args);

}  // namespace sorrelvane
