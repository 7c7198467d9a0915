// What "Start at Login" registers: the product name and the program to start.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/login_item.h"

namespace sorrelvane {

inline constexpr const char* LOGIN_ITEM_NAME = "Sorrelvane";
// The entry's name before it was named after the application id.
inline constexpr const char* FORMER_LOGIN_ITEM_ID = "Sorrelvane";

// Whether the executable lies in a CMake build tree: some folder above it
// holds a CMakeCache.txt.
bool in_build_tree(const std::filesystem::path& executable);

// The login item for this executable, its entry named after the application
// id. One run from a build tree can be read and turned off but not on: its
// entry would break as soon as the tree is cleaned or moved, so enabling fails
// with a line that says so.
std::unique_ptr<platform::LoginItem> login_item_for(const std::filesystem::path& executable,
                                                    const std::string& app_id);

// An installed program takes over the entry an earlier version wrote under
// the former name, so Start at Login stays as the user left it. A build
// tree's program leaves it alone: it could not write the entry's successor.
Result<void> adopt_former_login_item(const std::filesystem::path& executable, platform::LoginItem& item);

}  // namespace sorrelvane
