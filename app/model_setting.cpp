/*
 * Looks the settings' model name up in the catalog and selects the model found.
 */
#include "app/model_setting.h"

#include <string>

#include "app/settings.h"
#include "common/diagnostics.h"
#include "speech/model_store.h"

namespace sorrelvane {

void use_model_from_settings(const Settings& settings) {
  const std::string name = settings.model.value_or(std::string(DEFAULT_MODEL));
  const CatalogModel model = catalog_model_or_default(name);
  // A different name coming back means the catalog did not know the one asked for.
  if (model.name != name) {
    report("unknown model \"" + name + "\" in config.json, using " + std::string(model.name));
  }
  use_catalog_model(model);
}

}  // namespace sorrelvane
