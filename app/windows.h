// The labels of the program's two windows, as the shell configuration names
// them and the code that shows them asks for them.
#pragma once

#include <string_view>

namespace sorrelvane {

inline constexpr std::string_view PILL_WINDOW = "pill";
inline constexpr std::string_view SETTINGS_WINDOW = "settings";

}  // namespace sorrelvane
