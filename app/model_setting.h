// The speech model named by "model" in config.json.
#pragma once

#include "app/settings.h"

namespace sorrelvane {

// Makes the model named in the settings the process's model: base.en when
// none is named, and also (after one line on standard error) when the name
// is not one of the catalog's.
void use_model_from_settings(const Settings& settings);

}  // namespace sorrelvane
