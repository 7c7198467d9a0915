// What "Start at Login" registers: the product name and the program to start.
#pragma once

#include <filesystem>

namespace sorrelvane {

inline constexpr const char* LOGIN_ITEM_NAME = "Sorrelvane";

// The application bundle when the resolved executable lies inside exactly one
// ".app" folder (cut just after it); otherwise the executable itself.
std::filesystem::path login_item_program(const std::filesystem::path& executable);

}  // namespace sorrelvane
