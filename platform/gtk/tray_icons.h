// The tray icon's looks, drawn for each size a host asks for and written as
// files: hosts name an item's icon by a theme path and a name.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace sorrelvane::gtk {

inline constexpr const char* TRAY_ICON_NAME = "sorrelvane-tray";
inline constexpr const char* TRAY_RECORDING_ICON_NAME = "sorrelvane-tray-recording";

// Writes every look (colour and symbolic, idle and recording) into the
// user's private runtime folder; that folder, for the item's IconThemePath.
Result<std::filesystem::path> write_tray_icons();

// A look's one-size file in that folder, for trays that take a file.
std::filesystem::path flat_tray_icon(const std::filesystem::path& folder, const char* name);

}  // namespace sorrelvane::gtk
