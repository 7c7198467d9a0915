// The speech model named by "model" in config.json.
#pragma once

#include <optional>
#include <string>

#include "app/settings.h"

namespace sorrelvane {

// Makes the model named in the settings the process's model: base.en when
// none is named, and also (after one line on standard error) when the name
// is not one of the catalog's.
void use_model_from_settings(const Settings& settings);

// What the pill says at start-up while the chosen model's file is missing,
// with the download's size: "The first dictation downloads the speech model
// (148 MB)."; nothing once the file is there.
std::optional<std::string> model_download_note();

}  // namespace sorrelvane
